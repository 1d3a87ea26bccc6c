// The hash of names that a workstation chose: an export's key names, its environment's
// variables. Names made to share a hash would make each look-up walk all of them, and reading
// them take hours. So the hash starts from a secret of the run, and its bits are mixed
// (MurmurHash3's finalizer) so that every bit of the state reaches the table's slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <string_view>

namespace platform {

class NameHash {
  public:
    NameHash() : seed_(randomSeed()) {}

    // Eight bytes of the name at a time, each mixed in whole: no difference between two names
    // passes a step unchanged, so whether they share a hash depends on the secret.
    std::uint64_t operator()(std::string_view name) const noexcept {
        std::uint64_t hash = seed_ ^ name.size();
        std::size_t at = 0;
        for (; name.size() - at >= 8; at += 8) {
            std::uint64_t eight = 0;
            std::memcpy(&eight, name.data() + at, 8);
            hash = mixed(hash ^ eight);
        }
        std::uint64_t rest = 0;
        std::memcpy(&rest, name.data() + at, name.size() - at);
        return mixed(hash ^ rest);
    }

  private:
    static std::uint64_t randomSeed() {
        try {
            std::random_device device;
            return std::uint64_t{device()} << 32 ^ device();
        } catch (const std::exception&) {
            // No source of entropy: the clock and where the stack lies still differ per run.
            int local = 0;
            return static_cast<std::uint64_t>(
                       std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<std::uintptr_t>(&local);
        }
    }

    static std::uint64_t mixed(std::uint64_t hash) {
        hash = (hash ^ hash >> 33) * 0xff51afd7ed558ccdu;
        hash = (hash ^ hash >> 33) * 0xc4ceb9fe1a85ec53u;
        return hash ^ hash >> 33;
    }

    std::uint64_t seed_;
};

} // namespace platform
