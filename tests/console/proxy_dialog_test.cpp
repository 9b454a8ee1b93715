// The proxy frame and its dialog against the support library's double: what a tick, a Cancel
// and an OK leave in the working copy, the dialog's checks of host, port and passwords, and the
// password kept as typed and out of every log.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "tests/console/console_window_fixture.h"
#include "tests/console/dialog_answer.h"

namespace console_test {
namespace {

// Drives the proxy settings dialog through the console window fixture: each test starts the window
// on the General tab, registers a DialogAnswer for frmProxySettings, and then clicks cbProxy or
// cmdProxySettings so that the dialog opens and the answer fills it in or cancels it. ProxyEntry
// holds one acceptable entry, and Fill types it in field by field through Type, so each case
// overrides only the field under test. Results are read back from the fixture's working copy, the
// labels and the Apply button. For refusals they are read from a BoxWatcher and from a Library()
// snapshot taken before the click. The password constant carries leading, inner and trailing
// blanks, so any trimming would show.
constexpr char kPassword[] = " pass word ";

// An entry the dialog accepts as it stands; password and confirm point at the same constant, so
// they match unless a case changes one of them.
struct ProxyEntry {
    const char* host = "proxy.example";
    const char* port = "3128";
    const char* name = "walter";
    const char* password = kPassword;
    const char* confirm = kPassword;
};

// Clears the named line edit with select-all and Backspace, then types the text key by key, so the
// dialog sees each edit as typing; the field must exist under that object name.
void Type(QDialog* dialog, const char* field, const char* text) {
    auto* box = dialog->findChild<QLineEdit*>(field);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QString::fromLatin1(text));
}

// Types the fields in the dialog's order, host first, so checks that depend on the host run before
// the rest is filled in.
void Fill(QDialog* dialog, const ProxyEntry& entry) {
    Type(dialog, "txtProxyHost", entry.host);
    Type(dialog, "txtProxyPort", entry.port);
    Type(dialog, "txtProxyName", entry.name);
    Type(dialog, "txtProxyPassword", entry.password);
    Type(dialog, "txtProxyPasswordConfirm", entry.confirm);
}

QPushButton* Button(QDialog* dialog, const char* name) {
    return dialog->findChild<QPushButton*>(name);
}

TEST_F(ConsoleWindowTest, TickingTheProxyWithoutAHostAsksForOne) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabGeneral);

    // Cancel: the box goes back off and the proxy stays off.
    DialogAnswer cancel("frmProxySettings", [](QDialog* dialog) {
        // With the host still empty the dialog does not offer OK, which is what the test's name
        // checks.
        EXPECT_FALSE(Button(dialog, "cmdOK")->isEnabled());
        Button(dialog, "cmdCancel")->click();
    });
    // Ticking the box is what opens the dialog, and the answer runs while this click is being
    // handled.
    Click("cbProxy");
    EXPECT_EQ(cancel.opened(), 1);
    EXPECT_FALSE(Find<QCheckBox>("cbProxy")->isChecked());
    const auto working = Working();
    // The working copy holds no proxy at all: the flag and the port are zero and every text is
    // empty.
    EXPECT_EQ(working.Value("GetUseProxy"), 0);
    for (const char* getter : {"GetProxyHost", "GetProxyName", "GetProxyPassword"})
        EXPECT_TRUE(working.Text(getter).empty()) << getter;
    EXPECT_EQ(working.Value("GetProxyPort"), 0);
    EXPECT_EQ(Find<QLabel>("lblProxyName")->text(), "<none>");
}

TEST_F(ConsoleWindowTest, TheProxyDialogWritesTrimmedNamesAndThePasswordAsTyped) {
    Fixture(kPlainScope);
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    ProxyEntry entry;
    entry.host = "  proxy.example  ";
    entry.name = " walter ";
    {
        DialogAnswer answer("frmProxySettings", [&entry](QDialog* dialog) {
            Fill(dialog, entry);
            KeepShot(dialog, "console-proxy-settings.png");
            Button(dialog, "cmdOK")->click();
        });
        Click("cbProxy");
    }
    const auto working = Working();
    EXPECT_EQ(working.Value("GetUseProxy"), 1);
    // The host typed as "  proxy.example  " comes back without its outer blanks, and the name
    // below is trimmed the same way.
    EXPECT_EQ(working.Text("GetProxyHost"), u"proxy.example");
    EXPECT_EQ(working.Value("GetProxyPort"), 3128);
    EXPECT_EQ(working.Text("GetProxyName"), u"walter");
    // The password keeps all three of its blanks: leading, inner and trailing.
    EXPECT_EQ(working.Text("GetProxyPassword"), u" pass word ");
    EXPECT_TRUE(Find<QCheckBox>("cbProxy")->isChecked());
    // The label joins host and port with a colon, giving "proxy.example:3128".
    EXPECT_EQ(Find<QLabel>("lblProxyName")->text(), "proxy.example:3128");
    EXPECT_EQ(Find<QLabel>("lblProxyUser")->text(), "walter");
    // The change lives only in the working copy, so Apply is offered.
    EXPECT_TRUE(window().btnApply->isEnabled());
    // No log of the calls holds the secret.
    EXPECT_EQ(stwtest::ReadFileBytes(folder_ / "calls.log").find("pass word"), std::string::npos);

    // "Change" opens the dialog with the stored values: the password as it was typed.
    QString shown_password;
    DialogAnswer look("frmProxySettings", [&shown_password](QDialog* dialog) {
        // Reads the shown password before cancelling, so this look writes nothing back.
        shown_password = dialog->findChild<QLineEdit*>("txtProxyPassword")->text();
        Button(dialog, "cmdCancel")->click();
    });
    Click("cmdProxySettings");
    EXPECT_EQ(shown_password, QString::fromLatin1(kPassword));
}

// One row of the suite: the entry to type, plus the caption and text of the box expected when OK
// is refused.
struct DialogCase {
    const char* name;
    ProxyEntry entry;
    const char* caption;  // the refusal's box; none when accepted
    const char* text;
};

// Makes gtest print a case by its name instead of by its raw bytes.
void PrintTo(const DialogCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyDialogChecks : public ConsoleWindowTest,
                          public testing::WithParamInterface<DialogCase> {};

// Each refused entry keeps the dialog open and writes nothing; the edges of the port range and
// passwords equal as typed go through.
TEST_P(ProxyDialogChecks, RefuseWithTheirBoxAndWriteNothing) {
    // Starts from a stored proxy with host old.example, so cmdProxySettings opens the dialog on a
    // proxy already in use, and a refusal must leave that host in place.
    Fixture(std::string(kPlainScope) + "value GetUseProxy 1\ntext GetProxyHost old.example\n");
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    stwtest::BoxWatcher boxes;
    bool stayed_open = false;
    DialogAnswer answer("frmProxySettings", [&](QDialog* dialog) {
        Fill(dialog, GetParam().entry);
        Button(dialog, "cmdOK")->click();
        // A refused OK keeps the dialog visible; Cancel then closes it so that the click below can
        // return.
        stayed_open = dialog->isVisible();
        if (stayed_open)
            Button(dialog, "cmdCancel")->click();
    });
    const auto before = Library();
    Click("cmdProxySettings");
    // A null caption marks an accepted case: the default host and the case's port reach the
    // working copy, so "65535" is read back as 65535.
    if (GetParam().caption == nullptr) {
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_FALSE(stayed_open);
        EXPECT_EQ(Working().Text("GetProxyHost"), u"proxy.example");
        EXPECT_EQ(Working().Value("GetProxyPort"), std::stoi(GetParam().entry.port));
        return;
    }
    EXPECT_TRUE(stayed_open);
    // The snapshot taken before the click must be unchanged, which shows that the refusal wrote
    // nothing to the library.
    EXPECT_EQ(Library(), before);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption.toStdString(), GetParam().caption);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(), GetParam().text);
}

constexpr char kPortCaption[] = "Invalid Entry";
constexpr char kPortText[] = "Port has to be a numeric value between 1 and 65535.";

// Builds a port case from the default entry; when the case is accepted, the caption is null and
// the text goes unchecked. For example, Port("PortZero", "0", false) expects "Invalid Entry" with
// kPortText.
DialogCase Port(const char* name, const char* port, bool accepted) {
    DialogCase c{name, {}, accepted ? nullptr : kPortCaption, kPortText};
    c.entry.port = port;
    return c;
}

// Builds a refused case whose two passwords differ; they must match exactly, so a trailing blank
// or a change of case is refused.
DialogCase Passwords(const char* name, const char* password, const char* confirm) {
    DialogCase c{name,
                 {},
                 "Passwords Do Not Match",
                 "The passwords you entered do not match.  Please try again."};
    c.entry.password = password;
    c.entry.confirm = confirm;
    return c;
}

// Ports 1 and 65535 are the accepted edges; 0, 65536, letters, an empty field and a number too
// large for an int are refused. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Entries, ProxyDialogChecks,
    testing::Values(Port("PortLowest", "1", true), Port("PortHighest", "65535", true),
                    Port("PortZero", "0", false), Port("PortAboveRange", "65536", false),
                    Port("PortLetters", "http", false), Port("PortEmpty", "", false),
                    Port("PortHuge", "99999999999", false),
                    Passwords("PasswordsDifferInBlanks", "secret", "secret "),
                    Passwords("PasswordsDifferInCase", "Secret", "secret")),
    [](const testing::TestParamInfo<DialogCase>& param_info) { return param_info.param.name; });

// A host of blanks names no proxy: OK stays off until a name is typed.
TEST_F(ConsoleWindowTest, AHostOfBlanksCannotBeConfirmed) {
    Fixture(std::string(kPlainScope) + "value GetUseProxy 1\ntext GetProxyHost old.example\n");
    ASSERT_TRUE(Start());
    window().tbMain->setCurrentIndex(console::kTabGeneral);
    // Each flag starts at the opposite of its expected value, so both checks fail if the dialog
    // never opens.
    bool ok_with_blanks = true, ok_with_name = false;
    DialogAnswer answer("frmProxySettings", [&](QDialog* dialog) {
        Type(dialog, "txtProxyHost", "   ");
        ok_with_blanks = Button(dialog, "cmdOK")->isEnabled();
        // A single letter inside blanks is enough of a host to offer OK.
        Type(dialog, "txtProxyHost", " p ");
        ok_with_name = Button(dialog, "cmdOK")->isEnabled();
        Button(dialog, "cmdCancel")->click();
    });
    Click("cmdProxySettings");
    EXPECT_FALSE(ok_with_blanks);
    EXPECT_TRUE(ok_with_name);
}

}  // namespace
}  // namespace console_test
