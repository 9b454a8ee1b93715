/*
 * Turns typed text into whole numbers in two ways. CheckNumberText reads the whole text as a
 * number of the user's locale, rounds it and tests it against a range, giving a verdict, the text
 * to show and the value. LeadingNumber reads only the number the text begins with, in C notation,
 * and clamps it to the 32-bit range. NumberMessage picks the refusal message for a verdict from a
 * field's rule.
 */
#include "console/number_checks.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace console {

NumberCheck CheckNumberText(const QString& text, int64_t minimum, int64_t maximum) {
    bool numeric = false;
    const double number = QLocale().toDouble(text.trimmed(), &numeric);
    // Infinity and NaN count as not numeric, so the range checks below only ever compare finite
    // values.
    if (!numeric || !std::isfinite(number))
        return {NumberVerdict::kNotNumeric, text, 0};
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double whole = std::round(number);
    if (whole < static_cast<double>(minimum))
        return {NumberVerdict::kBelowMinimum, text, 0};
    if (whole > static_cast<double>(maximum))
        return {NumberVerdict::kAboveMaximum, text, 0};
    const auto value = static_cast<int32_t>(whole);
    // The shown text is rebuilt from the value, so "1,500.4" in an English locale is shown as
    // "1500".
    return {NumberVerdict::kAccepted, QString::number(value), value};
}

int32_t LeadingNumber(const QString& text) {
    QString compact = text;
    // Blanks are removed everywhere, not only at the start, so "1 2" reads as 12.
    compact.remove(QRegularExpression(QStringLiteral("[ \\t\\r\\n]")));
    static const QRegularExpression kLeading(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch match = kLeading.match(compact);
    if (!match.hasMatch())
        return 0;
    // The default rounding mode takes halves to the even neighbour.
    const double number = std::nearbyint(QLocale::c().toDouble(match.captured(0)));
    // Out-of-range numbers are clamped, not refused: "3e10" gives INT32_MAX.
    if (number >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (number <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(number);
}

const char* NumberMessage(const NumberFieldRule& rule, NumberVerdict verdict) {
    switch (verdict) {
        case NumberVerdict::kBelowMinimum:
            return rule.below_minimum;
        case NumberVerdict::kAboveMaximum:
            return rule.above_maximum;
        case NumberVerdict::kNotNumeric:
        case NumberVerdict::kAccepted:
            break;
    }
    // An accepted verdict also lands here, so a caller gets the not-numeric text if it asks for
    // one.
    return rule.not_numeric;
}

}  // namespace console
