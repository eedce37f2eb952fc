#pragma once
// The records a job sends on its progress event, as compact JSON with the keys
// in the order the page's parsers were written against.
#include <cstdint>
#include <string>

namespace tarnwick {

// Result markers of a build or flash record.
inline constexpr int kPreStatusNone = 0;
inline constexpr int kPreStatusFailed = 1;
inline constexpr int kPreStatusSucceeded = 2;

// The record of a job read by its result markers (build, flash).
struct MarkerRecord {
    std::string Message;
    int Percent = 0;
    std::string Status;
    int PreStatus = kPreStatusNone;

    // {"message":…,"percent":…,"status":…,"prestatus":…}
    std::string toJSON() const;
    bool operator==(const MarkerRecord&) const = default;
};

// The build's and the flash's records have the one shape.
using BuildResult = MarkerRecord;
using FlashResult = MarkerRecord;

struct DownloadResult {
    std::string Message;
    std::string Status;
    int Percent = 0;
    std::int64_t Current = 0;
    std::int64_t Size = 0;

    // {"message":…,"status":…,"percent":…,"current":…,"size":…}
    std::string toJSON() const;
    bool operator==(const DownloadResult&) const = default;
};

}  // namespace tarnwick
