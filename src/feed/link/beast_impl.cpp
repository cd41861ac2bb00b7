// The one translation unit that compiles Beast's and Asio's TLS implementation.
#include <cstdlib>  // ::arc4random, from the C library

#include <boost/asio/ssl/impl/src.hpp>
// Beast's own generator for handshake keys and frame masks repeats itself (its
// ChaCha block counter moves once every 16 blocks): a key came back every 4
// handshakes, a mask every 16 frames. Its definition is left out here, and the
// C library's cryptographic generator takes its place below.
#define BOOST_BEAST_WEBSOCKET_DETAIL_PRNG_IPP
#include <boost/beast/src.hpp>
#include <boost/beast/websocket/detail/prng.hpp>

namespace boost::beast::websocket::detail {

generator make_prng(bool /*secure*/) {
    return &::arc4random;
}

}  // namespace boost::beast::websocket::detail
