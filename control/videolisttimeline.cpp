/*
 * Turns a playlist into one timeline of frames. build reads each item's rate, duration, start,
 * pretend duration, mode and preload flag from the item's info texts, calls the opener for items
 * whose timing is incomplete, and stores per item its start and end as frames of its file plus the
 * running list starts. itemOf then finds the item holding a list frame, and fileFrame converts
 * that list frame into a frame of the item's file.
 */
#include "videolisttimeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vx::control {

namespace {

constexpr int32_t kMaxFrame = std::numeric_limits<int32_t>::max();

// Leading digits (after an optional sign) as a number; no digits: 0.
long long leadingNumber(std::string_view text) {
    // Spaces and tabs before the sign are skipped; at most 18 digits are read, so the value cannot
    // overflow a long long. For example, " -12x" gives -12.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (size_t digits = 0; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 18;
         ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Hundredths from the digits after a separator: 0 ... 99, a lone digit tenfold.
double hundredthsOf(std::string_view digits) {
    // The digits are counted from the start, so "5" gives 50 and 0.50, "05" gives 0.05, and "123"
    // is clamped to 99, giving 0.99.
    long long h = std::clamp<long long>(leadingNumber(digits), 0, 99);
    size_t count = 0;
    while (count < digits.size() && digits[count] >= '0' && digits[count] <= '9') ++count;
    if (count == 1) h *= 10;
    return double(h) * 0.01;
}

// A number of frames: trunc(seconds × rate + 0.5), kept within 0 ... the largest frame.
int32_t framesOf(double seconds, double rate) {
    // Rounds half up. For example, 2.5 s at 25 gives trunc(62.5 + 0.5) = 63. A NaN fails the test
    // below and gives 0.
    const double frames = std::trunc(seconds * rate + 0.5);
    if (!(frames > 0)) return 0;
    return frames >= double(kMaxFrame) ? kMaxFrame : int32_t(frames);
}

// A frame rate text: ',' read as '.', then a C decimal number.
double rateOf(std::string text) {
    std::replace(text.begin(), text.end(), ',', '.');
    double rate = 0;
    // from_chars accepts no leading spaces, so they are skipped first; the string's terminating
    // NUL stops the loop. For example, " 29,97" gives 29.97. A parse failure or an infinite value
    // gives 0.
    const char* begin = text.data();
    while (*begin == ' ') ++begin;
    const auto result = std::from_chars(begin, text.data() + text.size(), rate);
    return result.ec == std::errc() && std::isfinite(rate) ? rate : 0;
}

}  // namespace

double secondsOfText(std::string_view text, std::string_view decimalSeparator) {
    const size_t at =
        decimalSeparator.empty() ? std::string_view::npos : text.find(decimalSeparator);
    // With no separator, or one at the very start, only the whole seconds count. Negative values
    // become 0. For example, "12,5" with "," gives 12 + 0.50.
    if (at == std::string_view::npos || at == 0)
        return double(std::max<long long>(leadingNumber(text), 0));
    const double seconds = double(std::max<long long>(leadingNumber(text.substr(0, at)), 0));
    return seconds + hundredthsOf(text.substr(at + decimalSeparator.size()));
}

double secondsOfClock(std::string_view text) {
    double hundredths = 0;
    // The last dot starts the hundredths, then colon parts are read from the right. For example,
    // "1:02:03.5" gives 3600 + 120 + 3 + 0.5 = 3723.5. Any part left of the hours is ignored.
    if (const size_t dot = text.rfind('.'); dot != std::string_view::npos) {
        hundredths = hundredthsOf(text.substr(dot + 1));
        text = text.substr(0, dot);
    }
    double parts[3] = {0, 0, 0};  // seconds, minutes, hours
    for (int k = 0; k < 3; ++k) {
        const size_t colon = text.rfind(':');
        const std::string_view part =
            colon == std::string_view::npos ? text : text.substr(colon + 1);
        parts[k] = double(std::max<long long>(leadingNumber(part), 0));
        if (colon == std::string_view::npos) break;
        text = text.substr(0, colon);
    }
    return parts[2] * 3600 + parts[1] * 60 + parts[0] + hundredths;
}

VideoListTimeline VideoListTimeline::build(const PlaylistFile& list, int32_t mode, int32_t modeItem,
                                           const Opener& open, std::string_view decimalSeparator,
                                           const std::vector<int32_t>& previousModes) {
    VideoListTimeline t;
    const size_t n = std::min(list.count(), kMaxListItems);
    t.m_start.assign(n, 0);
    t.m_end.assign(n, 0);
    t.m_pretend.assign(n, 0);
    t.m_list.assign(n + 1, 0);
    t.m_mode.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const PlaylistItem& item = list.Item(i);
        double rate = rateOf(item.getItemInfo("VEXA_FramesPerSecond"));
        double duration = secondsOfText(item.getItemInfo("Duration"), decimalSeparator);
        const double start = secondsOfText(item.getItemInfo("StartTime"), decimalSeparator);
        double pretend = secondsOfClock(item.getItemInfo("VEXA_PretendDuration"));
        const std::string itemMode = item.getItemInfo("VEXA_VideoMode");
        const long long preload = leadingNumber(item.getItemInfo("VEXA_Preload"));
        // Mode precedence: the item named by modeItem takes the given mode; otherwise a mode kept
        // from the previous timeline wins; otherwise the item's own VEXA_VideoMode; otherwise the
        // list's mode.
        if (int32_t(i) == modeItem)
            t.m_mode[i] = mode;
        else if (i < previousModes.size() && previousModes[i] != -1)
            t.m_mode[i] = previousModes[i];
        else
            t.m_mode[i] = itemMode.empty() ? mode : int32_t(leadingNumber(itemMode));
        // An item is opened unless it has both a rate and a duration and its VEXA_Preload is 0.
        // The opener's facts fill only what is missing.
        if (!(rate > 0 && duration > 0 && preload == 0)) {
            t.m_opened.push_back(i);
            if (const auto facts = open ? open(i, t.m_mode[i]) : std::nullopt) {
                if (!(rate > 0)) rate = facts->rate;
                if (!(duration > 0) && rate > 0) duration = facts->frames / rate;
            }
        }
        if (rate > 0) {
            // A pretend duration shorter than the real one simply shortens the item. A longer one
            // is kept and, below, replaces the end when the list length is counted.
            if (pretend > 0 && pretend < duration) {
                duration = pretend;
                pretend = 0;
            }
            // For example, start 2 s and duration 10 s at 25 frames per second give start 50 and
            // end 300.
            const int32_t s = start > 0 ? framesOf(start, rate) : 0;
            t.m_start[i] = s;
            t.m_end[i] =
                duration > 0
                    ? int32_t(std::min<int64_t>(int64_t(s) + framesOf(duration, rate), kMaxFrame))
                    : 0;
            t.m_pretend[i] =
                pretend > 0
                    ? int32_t(std::min<int64_t>(int64_t(s) + framesOf(pretend, rate), kMaxFrame))
                    : 0;
        }
        // An item without timing (its file cannot be opened) takes no frames
        // but keeps its place, so the list starts stay in order.
    }
    // m_list holds running totals, so m_list[n] is the whole list's length. For example, lengths
    // 250, 0 and 100 give 0, 250, 250, 350.
    for (size_t i = 1; i <= n; ++i) {
        const int64_t last = t.m_pretend[i - 1] > 0 ? t.m_pretend[i - 1] : t.m_end[i - 1];
        // An item that ends before it starts takes no frames either.
        const int64_t length = std::max<int64_t>(last - t.m_start[i - 1], 0);
        t.m_list[i] = int32_t(std::min<int64_t>(t.m_list[i - 1] + length, kMaxFrame));
    }
    return t;
}

int32_t VideoListTimeline::itemOf(int64_t n, int32_t current) const {
    const auto last = int32_t(count()) - 1;
    // The walk starts from the current item, so nearby frames are found in a few steps. On a list
    // frame where zero-length items lie, the walk moves past them to the later item. With no items
    // it returns 0.
    int32_t index = std::min(current, last);
    while (index > 0 && n < m_list[size_t(index)]) --index;
    while (index < last && n >= m_list[size_t(index) + 1]) ++index;
    return std::max(index, 0);
}

int32_t VideoListTimeline::fileFrame(size_t i, int64_t n) const {
    const int32_t s = m_start[i], e = m_end[i];
    // An item without timing always maps to its start. Otherwise, for example, s = 50, e = 300,
    // list start 0 and n = 100 give file frame 150.
    if (e == 0) return s;
    // Compared as unsigned 32-bit numbers, as the list has always done: a
    // frame that comes out below 0 wraps round and is kept at the item's end.
    const auto frame = uint32_t(int64_t(s) + (n - m_list[i]));
    if (frame < uint32_t(s)) return s;
    if (frame > uint32_t(e)) return e;
    return int32_t(frame);
}

}  // namespace vx::control
