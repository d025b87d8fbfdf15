// The golden frames of Tests/data/relay-frames.txt, read once.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Protocol/Bytes.h"

namespace ds::golden {

struct GoldenFrame {
    std::string sender;  // client, relay or channel
    std::string bytes;
};

// By name. Throws when the file is missing or a line is malformed, so that a test cannot pass on
// an empty table.
inline std::map<std::string, GoldenFrame> LoadGoldenFrames() {
    std::ifstream in(DS_TEST_DATA_DIR "/relay-frames.txt");
    if (!in) {
        throw std::runtime_error("cannot read " DS_TEST_DATA_DIR "/relay-frames.txt");
    }
    std::map<std::string, GoldenFrame> out;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, sender;
        if (!(words >> name >> sender)) {
            continue;
        }
        std::string rest;
        std::getline(words, rest);
        auto bytes = Protocol::HexDecode(rest);
        if (!bytes || bytes->empty()) {
            throw std::runtime_error("malformed golden frame " + name);
        }
        out[name] = {sender, std::string(bytes->begin(), bytes->end())};
    }
    return out;
}

inline Protocol::Bytes Range(int from, int to) {
    Protocol::Bytes b;
    for (int i = from; i <= to; ++i) {
        b.push_back(static_cast<std::uint8_t>(i));
    }
    return b;
}

}  // namespace ds::golden
