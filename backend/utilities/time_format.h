#pragma once
// Points in time as the store and the page see them: an instant plus the zone
// offset it was written in, so text read back renders in the zone it was written.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct TimePoint {
    std::chrono::sys_time<std::chrono::nanoseconds> instant{};
    int offsetSeconds = 0;  // east of UTC

    static TimePoint now();  // local zone
    // `days` calendar days before now, same local clock time.
    static TimePoint daysAgo(int days);
    bool operator==(const TimePoint&) const = default;
};

// "2025-05-01 09:30:00.123456+08:00": the bound form (fraction trimmed, none when zero).
std::string formatStoreTime(const TimePoint& t);
// "2025-05-01T09:30:00.123456+08:00" or "...Z" for offset zero (fraction trimmed).
std::string formatRFC3339Nano(const TimePoint& t);
// "2025-05-01T09:30:00+08:00": whole seconds, numeric offset (also for zero: "+00:00").
std::string formatRFC3339Seconds(const TimePoint& t);
// "2025/05/01 09:30:00" local, the application log stamp.
std::string formatLogStamp(const TimePoint& t);
// "2025-05-01 09:30:00" local, the job log stamp.
std::string formatJobLogStamp(const TimePoint& t);
// Reads the store's text forms back (blank or "T" separator, optional fraction,
// optional "Z" / "+hh:mm" / "-hh:mm"; a missing zone means UTC). nullopt if unreadable.
std::optional<TimePoint> parseStoreTime(std::string_view text);

}  // namespace tarnwick
