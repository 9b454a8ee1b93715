#pragma once

#include <cstdint>

#include <QString>

#include "console/console_mode.h"

// The checks of the typed numbers: what a field accepts, and the text it then shows.
namespace console {

enum class NumberVerdict { kAccepted, kNotNumeric, kBelowMinimum, kAboveMaximum };

struct NumberCheck {
    NumberVerdict verdict = NumberVerdict::kNotNumeric;
    // Accepted: the number rounded to a whole one (halves away from zero) as plain digits.
    QString shown;
    int32_t value = 0;
};

// The text as a number of the user's locale (blanks around it, group separators and an exponent
// allowed), rounded, and checked against the range.
NumberCheck CheckNumberText(const QString& text, int64_t minimum, int64_t maximum);

// The number a text begins with, as values typed into boxes are read when they are stored: blanks
// are skipped, a fraction is rounded to a whole number (halves to the even one) and brought into
// the signed 32-bit range; a text that begins with no number gives 0.
int32_t LeadingNumber(const QString& text);

// A number field of the tabs and what its check says.
struct NumberFieldRule {
    const char* field;  // object name
    TabIndex tab;       // brought to the front with the message
    int64_t minimum;
    int64_t maximum;
    const char* not_numeric;
    const char* below_minimum;
    const char* above_maximum;
};

inline constexpr int64_t kMaxSeconds = 5184000;  // 60 days
inline constexpr char kInvalidEntryCaption[] = "Invalid Entry";

inline constexpr char kTimeoutMessage[] =
    "Responder Timeout has to be a numeric value between 500 and 5184000.";
inline constexpr NumberFieldRule kResponderTimeoutRule{
    "txtTimeout", kTabGeneral, 500, kMaxSeconds, kTimeoutMessage, kTimeoutMessage, kTimeoutMessage};

inline constexpr char kCacheTimeMessage[] =
    "Response Cache Time has to be a numeric value between 0 and 5184000.";
inline constexpr NumberFieldRule kMaxCacheRule{
    "txtMaxCache",     kTabTiming,       0, kMaxSeconds, kCacheTimeMessage,
    kCacheTimeMessage, kCacheTimeMessage};

inline constexpr char kBufferTimeMessage[] =
    "Response Buffer Time has to be a numeric value between 0 and 5184000.";
inline constexpr NumberFieldRule kResponderSkewRule{
    "txtMaxResponseSkew", kTabTiming,        0, kMaxSeconds, kBufferTimeMessage,
    kBufferTimeMessage,   kBufferTimeMessage};

inline constexpr NumberFieldRule kMaxLogSizeRule{
    "txtMaxLogSize",
    kTabLogging,
    0,
    INT32_MAX,
    "Max Log Size has to be a numeric value",
    "Max Log Size cannot be a negative number",
    "Max Log Size has to be a numeric value up to 2147483647"};

// The message of a refused check.
const char* NumberMessage(const NumberFieldRule& rule, NumberVerdict verdict);

}  // namespace console
