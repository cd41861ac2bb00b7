// How a failed step of a WebSocket connection is told: the log line and the
// few words for the screen. Shared by the opening and both kinds of stream;
// only the feed connection's own files include it.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "base/result.hpp"

namespace bookwatch::detail {

// The peer closed the TCP connection (or the TLS stream) without a close
// frame. A reset is not among these: it is a read failure and is logged.
bool is_end_of_stream(const boost::system::error_code& ec);

// A few words for the status badge on screen. Whatever has no words of its
// own is "error": the log line has the whole description.
std::string brief_for(const boost::system::error_code& ec);

Error failure(const boost::system::error_code& ec);
Error failure(std::string message, std::string brief);

// The TLS handshake failed. A server that closes it without a word or
// answers it in plain text does not speak TLS, and the log line says so; a
// refused certificate is told with the verifier's reason, `verify_result`
// (SSL_get_verify_result's value).
Error tls_handshake_failure(const boost::system::error_code& ec, long verify_result);

// The WebSocket handshake failed other than by the server's refusal. Over
// plain TCP a server that closes without a byte of answer is taken for one
// that expects TLS, as an OpenSSL server closes on a plain request.
Error websocket_handshake_failure(const boost::system::error_code& ec, bool secure);

// The opening ran out of its time.
Error timed_out();

// The client asks for no extension and no subprotocol: a switch whose
// `answer` takes one up must fail the connection (RFC 6455, 4.1). Names the
// first, quoted short.
Status refuse_unasked(const boost::beast::http::fields& answer);

// The server answered the handshake with `status` instead of switching:
// "declined: 403 Forbidden", the phrase as the server sent it.
Error declined(unsigned status, std::string reason);

}  // namespace bookwatch::detail
