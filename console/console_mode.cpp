/*
 * Turns command-line switches into the editions the console edits, the editions into a mode, and
 * the mode into its title, pictures and optional tabs.
 */
#include "console/console_mode.h"

namespace console {

Editions EditionsFromCommandLine(const QString& command_line) {
    Editions editions;
    editions.server = command_line.contains(QLatin1String("/DRAVE"), Qt::CaseInsensitive);
    editions.desktop = command_line.contains(QLatin1String("/DESKTOP"), Qt::CaseInsensitive);
    // Example: "/drave" alone gives {true, false} and mode kServerOnly; an empty command line
    // gives {true, true} and mode kFull.
    if (!editions.server && !editions.desktop)
        editions = Editions{true, true};
    return editions;
}

ConsoleMode ModeOf(Editions editions) {
    if (editions.server && !editions.desktop)
        return ConsoleMode::kServerOnly;
    if (editions.desktop && !editions.server)
        return ConsoleMode::kDesktopOnly;
    return ConsoleMode::kFull;
}

ModeLayout LayoutOf(ConsoleMode mode) {
    switch (mode) {
        case ConsoleMode::kServerOnly:
            return {"Tallowmere Dravewell", "drave-toplogo.gif", "drave-splashlogo.jpg", false,
                    true};
        case ConsoleMode::kDesktopOnly:
            return {"Tallowmere Desktop Stellwick", "nimb-toplogo.gif", "nimb-splashlogo.jpg", true,
                    false};
        case ConsoleMode::kFull:
            break;
    }
    // The full mode uses no pictures of its own (null) and shows both the notification and CRL
    // cache tabs.
    return {"Tallowmere Stellwick", nullptr, nullptr, true, true};
}

QString CurrentUserEntry(const QString& account_name) {
    return account_name.isEmpty() ? QString::fromLatin1(kCurrentUserFallback) : account_name;
}

}  // namespace console
