// The records that the relay client hands on to the consumers.
#pragma once

#include <cstdint>
#include <string>

namespace bookwatch {

enum class Side : std::uint8_t { Bid = 0, Ask = 1 };

enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// One change to one row of one side of the book.
struct DepthUpdate {
    std::int32_t position = 0;
    DepthOperation operation = DepthOperation::Insert;
    Side side = Side::Bid;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    friend bool operator==(const DepthUpdate&, const DepthUpdate&) = default;
};

// Which side of the book a print took, judged against the best prices of the
// moment it was applied (aggressor_of in trade_tape.hpp).
enum class Aggressor : std::uint8_t { Unknown, Buyer, Seller };

// One print of the time and sales.
struct Trade {
    std::string time;  // as the relay sent it
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    // Not on the wire: the trade consumer sets it from the book.
    Aggressor aggressor = Aggressor::Unknown;
    friend bool operator==(const Trade&, const Trade&) = default;
};

// The relay's running volume totals.
struct RtVolume {
    double total_volume = 0.0;
    double vwap = 0.0;
    friend bool operator==(const RtVolume&, const RtVolume&) = default;
};

// Descriptive data of the subscribed contract.
struct ContractInfo {
    std::string long_name;
    std::string industry;
    std::string category;
    friend bool operator==(const ContractInfo&, const ContractInfo&) = default;
};

}  // namespace bookwatch
