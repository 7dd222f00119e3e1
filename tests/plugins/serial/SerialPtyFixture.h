// A pseudo-terminal pair standing for a serial device: the port under test opens the slave
// path, the test talks through the master side.
#pragma once

#include "foundation/ZvString.h"

#include <cstdint>
#include <string>
#include <vector>

class SerialPtyPair
{
public:
    SerialPtyPair();
    ~SerialPtyPair();
    SerialPtyPair(const SerialPtyPair&) = delete;
    SerialPtyPair& operator=(const SerialPtyPair&) = delete;

    bool isOpen() const { return master_ >= 0; }
    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }
    Zelvora::ZvObjectPtr<Zelvora::ZvString> slaveName() const;

    // Writes all of `bytes` on the master side.
    void send(const std::vector<uint8_t>& bytes);
    // Reads on the master side until `count` bytes came or `seconds` passed; what came.
    std::vector<uint8_t> receive(size_t count, double seconds);
    // Reads what arrives until nothing more comes for `quietSeconds`, at most `seconds` in all.
    std::vector<uint8_t> receiveUntilQuiet(double quietSeconds, double seconds);
    // Hangs up: the port's side sees its peer gone.
    void closeMaster();

private:
    // Reads until `count` bytes came, nothing came for `quietSeconds` or `seconds` passed.
    std::vector<uint8_t> receiveUpTo(size_t count, double quietSeconds, double seconds);

    int master_ = -1;
    std::string slavePath_;
};

Zelvora::ZvObjectPtr<Zelvora::ZvString> serialText(const std::string& text);
