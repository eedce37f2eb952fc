/*
 * Converts between text and a TimePoint, an instant with its own UTC offset. The formatters go
 * through civilOf, which shifts the instant by that stored offset, so a value prints the same
 * whatever zone the process is in. The zone rules of the C library are consulted when now and
 * daysAgo build a TimePoint. parseStoreTime goes the other way and keeps the offset found in the
 * text.
 */
#include "utilities/time_format.h"

#include <cstdio>
#include <ctime>

namespace tarnwick {
namespace {

using namespace std::chrono;

// Local civil fields of an instant through the C library, which knows the zone rules.
struct Civil {
    int year, month, day, hour, minute, second;
    long nanos;
    int offset;
};

Civil civilOf(const TimePoint& t) {
    // floor rounds towards the past, so nanos is never negative, even before 1970: -0.5 s splits
    // into -1 s and 500000000 ns.
    auto secs = floor<seconds>(t.instant);
    long nanos = static_cast<long>((t.instant - secs).count());
    auto local = secs + seconds(t.offsetSeconds);
    auto dp = floor<days>(local);
    year_month_day ymd{dp};
    hh_mm_ss hms{local - dp};
    return {int(ymd.year()),
            int(unsigned(ymd.month())),
            int(unsigned(ymd.day())),
            int(hms.hours().count()),
            int(hms.minutes().count()),
            int(hms.seconds().count()),
            nanos,
            t.offsetSeconds};
}

// The offset depends on `when`, since daylight saving may apply at one instant and not at another.
int localOffsetAt(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return static_cast<int>(tm.tm_gmtoff);
}

std::string fraction(long nanos) {
    // Without this return a zero would be stripped down to a bare "."; other values lose just
    // their trailing zeros, so 120000000 becomes ".12".
    if (nanos == 0) return {};
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09ld", nanos);
    std::string s(buf);
    while (s.back() == '0') s.pop_back();
    return s;
}

std::string offsetText(int offset, bool zulu) {
    if (offset == 0 && zulu) return "Z";
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off so that the divisions work on a positive number: -12600 gives
    // "-03:30".
    int a = offset < 0 ? -offset : offset;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, a / 3600, (a % 3600) / 60);
    return buf;
}

std::string dateTime(const Civil& c, char dateSep, char between) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d%c%02d:%02d:%02d", c.year, dateSep, c.month, dateSep, c.day,
                  between, c.hour, c.minute, c.second);
    return buf;
}

}  // namespace

TimePoint TimePoint::now() {
    auto instant = time_point_cast<nanoseconds>(system_clock::now());
    return {instant, localOffsetAt(system_clock::to_time_t(time_point_cast<system_clock::duration>(instant)))};
}

TimePoint TimePoint::daysAgo(int n) {
    std::time_t nowT = std::time(nullptr);
    std::tm tm{};
    localtime_r(&nowT, &tm);
    // mktime accepts a day outside the month: 3 March less 5 is day -2, which becomes 26 February
    // in a common year. Counting calendar days keeps the local clock time across a daylight saving
    // change.
    tm.tm_mday -= n;
    tm.tm_isdst = -1;  // let mktime settle DST for the earlier date
    std::time_t then = std::mktime(&tm);
    TimePoint t;
    t.instant = time_point_cast<nanoseconds>(system_clock::from_time_t(then));
    t.offsetSeconds = localOffsetAt(then);
    return t;
}

std::string formatStoreTime(const TimePoint& t) {
    Civil c = civilOf(t);
    return dateTime(c, '-', ' ') + fraction(c.nanos) + offsetText(c.offset, false);
}

std::string formatRFC3339Nano(const TimePoint& t) {
    Civil c = civilOf(t);
    return dateTime(c, '-', 'T') + fraction(c.nanos) + offsetText(c.offset, true);
}

std::string formatRFC3339Seconds(const TimePoint& t) {
    Civil c = civilOf(t);
    return dateTime(c, '-', 'T') + offsetText(c.offset, false);
}

std::string formatLogStamp(const TimePoint& t) { return dateTime(civilOf(t), '/', ' '); }

std::string formatJobLogStamp(const TimePoint& t) { return dateTime(civilOf(t), '-', ' '); }

std::optional<TimePoint> parseStoreTime(std::string_view s) {
    int Y, M, D, h, m, sec, n = 0;
    char sep;
    // sscanf needs a terminating NUL, which a string_view does not promise.
    std::string text(s);
    // %n stores the characters read and is not counted in the result of 7. "YYYY-MM-DD hh:mm:ss"
    // has 19; a month without its leading zero makes it 18 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &Y, &M, &D, &sep, &h, &m, &sec, &n) != 7 ||
        (sep != ' ' && sep != 'T') || n != 19)
        return std::nullopt;
    size_t i = 19;
    long nanos = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits after the ninth are passed over, which cuts the fraction to nanoseconds
            // without rounding.
            if (digits < 9) {
                nanos = nanos * 10 + (text[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".5" becomes 500000000.
        for (; digits < 9; ++digits) nanos *= 10;
    }
    // A text that ends without an offset is taken as UTC.
    int offset = 0;
    if (i < text.size()) {
        if (text[i] == 'Z' && i + 1 == text.size()) {
            offset = 0;
        } else {
            int oh, om, k = 0;
            // The offset must end the text, so "+02:00x" is refused.
            if ((text[i] != '+' && text[i] != '-') ||
                std::sscanf(text.c_str() + i + 1, "%2d:%2d%n", &oh, &om, &k) != 2 || i + 1 + k != text.size())
                return std::nullopt;
            offset = (oh * 3600 + om * 60) * (text[i] == '-' ? -1 : 1);
        }
    }
    year_month_day ymd{year{Y}, month{unsigned(M)}, day{unsigned(D)}};
    // ok() refuses days such as 30 February. Second 60 passes and rolls over into the next minute.
    if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
    auto local = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec};
    TimePoint t;
    // Local time less its offset is UTC: 12:00 at +02:00 is stored as the instant 10:00 UTC.
    t.instant = time_point_cast<nanoseconds>(local - seconds{offset}) + nanoseconds{nanos};
    t.offsetSeconds = offset;
    return t;
}

}  // namespace tarnwick
