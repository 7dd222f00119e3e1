/*
 * Plays the controller's end of a pseudo-terminal on a background thread, which polls the master
 * side, cuts the incoming bytes into three-byte messages and stores what they set for the test to
 * query. One mutex guards the decoded state, and a batch of bytes that was read ends in a
 * notification, which the waiting methods sleep on. Identity requests are counted under the lock
 * but answered after it is released. An optional second thread writes a steady noise burst to the
 * same port. Both threads run until the destructor raises the stop flag and joins them.
 */
#include "tests/plugins/dac2/Dac2SimulatorFixture.h"

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr uint8_t kLightOn[] = {11, 13};

} // namespace

Dac2Simulator::Dac2Simulator(Dac2SimulatorOptions options) : options_(std::move(options))
{
    // Started in the body, when the port, the lock and the counters declared after the thread
    // members are already constructed.
    thread_ = std::thread([this] { run(); });
    if (options_.chatter) {
        chatter_ = std::thread([this] {
            // Never blocks: once nobody reads the port, the bytes have nowhere to go.
            const uint8_t burst[] = {0x00, 0x00, 0x00, 0x7F};
            while (!stopping_.load()) {
                pollfd room{pty_.master(), POLLOUT, 0};
                if (poll(&room, 1, 5) > 0 && (room.revents & POLLOUT))
                    (void)!write(pty_.master(), burst, sizeof burst);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
}

Dac2Simulator::~Dac2Simulator()
{
    // Must come before the joins, since both loops end only on this flag; run() looks at it again
    // after at most 20 ms of polling.
    stopping_ = true;
    if (chatter_.joinable())
        chatter_.join();
    thread_.join();
}

int Dac2Simulator::identityRequests() const
{
    std::lock_guard hold(lock_);
    return identityRequests_;
}

void Dac2Simulator::send(const std::vector<uint8_t>& bytes) { pty_.send(bytes); }

std::vector<std::array<uint8_t, 2>> Dac2Simulator::messages() const
{
    std::lock_guard hold(lock_);
    return messages_;
}

void Dac2Simulator::clearMessages()
{
    std::lock_guard hold(lock_);
    messages_.clear();
}

int Dac2Simulator::strayBytes() const
{
    std::lock_guard hold(lock_);
    return strayBytes_;
}

bool Dac2Simulator::waitFor(const std::function<bool(const std::vector<std::array<uint8_t, 2>>&)>& condition,
                            double seconds) const
{
    std::unique_lock hold(lock_);
    // The condition runs with the lock held and the mutex is not recursive, so it must not call
    // the simulator's own locking getters.
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return condition(messages_); });
}

bool Dac2Simulator::waitForIdentityRequests(int count, double seconds) const
{
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return identityRequests_ >= count; });
}

int Dac2Simulator::registerValue(uint8_t reg) const
{
    std::lock_guard hold(lock_);
    const auto found = registers_.find(reg);
    return found == registers_.end() ? -1 : found->second;
}

int Dac2Simulator::led(uint8_t number) const
{
    std::lock_guard hold(lock_);
    const auto found = leds_.find(number);
    return found == leds_.end() ? -1 : found->second;
}

int Dac2Simulator::indicator(uint8_t number) const
{
    std::lock_guard hold(lock_);
    const auto found = indicators_.find(number);
    return found == indicators_.end() ? -1 : found->second;
}

void Dac2Simulator::reply()
{
    if (options_.silent)
        return;
    // With the defaults the 42 bytes are 0x01, the model, ten identity characters at 2 to 11,
    // spaces up to 40 and 0x7F at 41. A longer identity is cut to fit.
    std::vector<uint8_t> answer(options_.replyLength, 0x20);
    answer[0] = 0x01;
    if (answer.size() > 1)
        answer[1] = options_.model;
    for (size_t at = 0; at < options_.identity.size() && at + 2 < answer.size(); ++at)
        answer[at + 2] = uint8_t(options_.identity[at]);
    answer.back() = 0x7F;
    if (options_.splitReply && answer.size() > 10) {
        pty_.send({answer.begin(), answer.begin() + 10});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        pty_.send({answer.begin() + 10, answer.end()});
    } else {
        pty_.send(answer);
    }
    if (!options_.initialReport.empty())
        pty_.send(options_.initialReport);
}

void Dac2Simulator::run()
{
    std::vector<uint8_t> pending;
    while (!stopping_.load()) {
        pollfd wait{pty_.master(), POLLIN, 0};
        if (poll(&wait, 1, 20) <= 0 || !(wait.revents & POLLIN))
            continue;
        uint8_t buffer[256];
        const ssize_t count = read(pty_.master(), buffer, sizeof buffer);
        if (count <= 0)
            continue;
        pending.insert(pending.end(), buffer, buffer + count);
        size_t at = 0;
        bool askedIdentity = false;
        {
            std::lock_guard hold(lock_);
            // An incomplete tail waits in `pending` for the next read: of 90 0D 05 90 0E the first
            // three bytes are consumed and two stay.
            while (at + 3 <= pending.size()) {
                if (pending[at] == 0xFF && pending[at + 1] == 0x01 && pending[at + 2] == 0x01) {
                    ++identityRequests_;
                    askedIdentity = true;
                } else if (pending[at] == 0x90) {
                    const uint8_t reg = pending[at + 1];
                    const uint8_t value = pending[at + 2];
                    messages_.push_back({reg, value});
                    // The odd register of each pair means on: 90 0D 05 lights LED 5 and 90 0E 05
                    // darkens it.
                    if (reg >= 11 && reg <= 12)
                        indicators_[value] = reg == kLightOn[0];
                    else if (reg >= 13 && reg <= 14)
                        leds_[value] = reg == kLightOn[1];
                    else
                        registers_[reg] = value;
                } else {
                    // Skips a single byte, so decoding can fall back into step at the next message
                    // start.
                    ++strayBytes_;
                    ++at;
                    continue;
                }
                at += 3;
            }
        }
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(at));
        changed_.notify_all();
        // Outside the lock, because a split reply sleeps 150 ms. waitForIdentityRequests() can
        // therefore return before the answer is sent.
        if (askedIdentity)
            reply();
    }
}
