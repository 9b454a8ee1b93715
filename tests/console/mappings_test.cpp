// The issuer-responder mappings of the Responders tab and the wizard that adds and edits them,
// against the support library's double: what each click leaves in the working copy, and what the
// lists show afterwards.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "console/mapping_wizard.h"
#include "console/tabs/responders_tab.h"
#include "desktop/cert_store_picker.h"
#include "tests/console/console_window_fixture.h"
#include "tests/support/dialog_script.h"

namespace console_test {
namespace {

// Issuing CA with three responders, Root CA with one.
constexpr char kMappings[] = R"(store CA
store Root
cert CA|Issuing CA|04AA|3011|01
cert Root|Root CA|04BB|3022|02
mapping http://r1/ CA|Issuing CA|04AA|3011|01
mapping http://r2/ CA|Issuing CA|04AA|3011|01
mapping http://r3/ CA|Issuing CA|04AA|3011|01
mapping http://root/ Root|Root CA|04BB|3022|02
)";

class MappingsTest : public ConsoleWindowTest {
  protected:
    // The fixture text is kPlainScope, then the mappings, then any extra lines in the same format;
    // the ASSERT returns from this helper alone.
    void StartWith(const std::string& extra = "") {
        Fixture(std::string(kPlainScope) + kMappings + extra);
        ASSERT_TRUE(Start());
        // Switches to the Responders tab before the tab's widgets are used.
        window().tbMain->setCurrentIndex(console::kTabResponders);
        tab_ = window().responders;
    }

    // Clicks the centre of the item through the viewport so the selection changes as it would for
    // a user.
    void ClickIssuer(int index) {
        QTreeWidgetItem* item = tab_->lvIssuerMappings->topLevelItem(index);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(tab_->lvIssuerMappings->viewport(), Qt::LeftButton, {},
                          tab_->lvIssuerMappings->visualItemRect(item).center());
    }
    void ClickResponder(int line) {
        QListWidgetItem* item = tab_->lbResponders->item(line);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(tab_->lbResponders->viewport(), Qt::LeftButton, {},
                          tab_->lbResponders->visualItemRect(item).center());
    }
    QStringList Issuers() const {
        QStringList shown;
        for (int i = 0; i < tab_->lvIssuerMappings->topLevelItemCount(); ++i)
            shown << tab_->lvIssuerMappings->topLevelItem(i)->text(0);
        return shown;
    }
    QStringList Responders() const {
        QStringList shown;
        for (int i = 0; i < tab_->lbResponders->count(); ++i)
            shown << tab_->lbResponders->item(i)->text();
        return shown;
    }
    // -1 when nothing is selected.
    int SelectedIssuer() const {
        const auto selected = tab_->lvIssuerMappings->selectedItems();
        return selected.isEmpty() ? -1
                                  : tab_->lvIssuerMappings->indexOfTopLevelItem(selected.first());
    }
    int SelectedLine() const {
        const auto selected = tab_->lbResponders->selectedItems();
        return selected.isEmpty() ? -1 : tab_->lbResponders->row(selected.first());
    }
    // The responders the working copy maps to the issuer with this display name.
    std::vector<std::u16string> WorkingUrls(const std::u16string& issuer) const {
        for (const auto& mapping : Working().mappings) {
            if (mapping.issuer.display_name == issuer)
                return mapping.urls;
        }
        return {};
    }
    // Enabled states of Add, Remove, Edit, Up and Down.
    std::string Buttons() const {
        std::string states;
        for (QPushButton* button : {tab_->btnMappingAdd, tab_->btnMappingRemove,
                                    tab_->btnMappingEdit, tab_->btnUp, tab_->btnDown})
            states += button->isEnabled() ? '1' : '0';
        return states;
    }

    console::RespondersTab* tab_ = nullptr;
};

TEST_F(MappingsTest, ListsIssuersOnceWithTheirRespondersInRankOrder) {
    // The extra mapping has another store and display text but the same key and serial as Issuing
    // CA, so its URL is listed under Issuing CA after the other three.
    StartWith("mapping http://again/ Other|Issuing CA copy|04AA|3011|01\n");
    EXPECT_EQ(Issuers(), (QStringList{"Issuing CA", "Root CA"}));
    EXPECT_TRUE(Responders().isEmpty());
    // Before any selection only Add is on, and nothing has changed yet, so Apply is off.
    EXPECT_EQ(Buttons(), "10000");
    EXPECT_FALSE(window().btnApply->isEnabled());

    ClickIssuer(0);
    EXPECT_EQ(Responders(),
              (QStringList{"http://r1/", "http://r2/", "http://r3/", "http://again/"}));
    EXPECT_EQ(tab_->lvIssuerMappings->toolTip(), QStringLiteral("Issuing CA"));
    // With an issuer selected, Remove joins Add.
    EXPECT_EQ(Buttons(), "11000");

    // The last line is selected: Edit and Up are on, Down is off.
    ClickResponder(3);
    EXPECT_EQ(Buttons(), "11110");
    EXPECT_EQ(tab_->lbResponders->toolTip(),
              QStringLiteral("http://again/ - Double click to test"));
}

struct MoveCase {
    const char* name;
    int line;
    bool up;
    QStringList after;
    int selected;
    const char* buttons;
};

class ResponderMoves : public MappingsTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(ResponderMoves, SwapWithTheNeighbourAndTheSelectionFollows) {
    const MoveCase& c = GetParam();
    StartWith();
    ClickIssuer(0);
    ClickResponder(c.line);
    // The move must be possible from the chosen line, or the case is wrong.
    ASSERT_TRUE((c.up ? tab_->btnUp : tab_->btnDown)->isEnabled());
    QTest::mouseClick(c.up ? tab_->btnUp : tab_->btnDown, Qt::LeftButton);
    std::vector<std::u16string> after;
    for (const QString& url : c.after)
        after.push_back(url.toStdU16String());
    EXPECT_EQ(WorkingUrls(u"Issuing CA"), after);
    EXPECT_EQ(WorkingUrls(u"Root CA"), std::vector<std::u16string>{u"http://root/"});
    EXPECT_EQ(SelectedIssuer(), 0);
    // The list shows the working copy's new order, with the moved URL still selected.
    EXPECT_EQ(Responders(), c.after);
    EXPECT_EQ(SelectedLine(), c.selected);
    EXPECT_EQ(Buttons(), c.buttons);
    // Focus goes back to the responder list after the click.
    EXPECT_TRUE(tab_->lbResponders->hasFocus());
}

// Middle line up: r2 becomes first and is selected at 0, so Up goes off; first line down lands at
// 1 with every button on; the middle line down becomes last at 2, so Down goes off.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponderMoves,
    testing::Values(MoveCase{"UpFromTheMiddle", 1, true,
                             QStringList{"http://r2/", "http://r1/", "http://r3/"}, 0, "11101"},
                    MoveCase{"DownFromTheFirst", 0, false,
                             QStringList{"http://r2/", "http://r1/", "http://r3/"}, 1, "11111"},
                    MoveCase{"DownToTheLast", 1, false,
                             QStringList{"http://r1/", "http://r3/", "http://r2/"}, 2, "11110"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MappingsTest, ARefusedMoveWarnsAndStillReselects) {
    // The library double refuses DecreaseResponderRankA, the call behind Up.
    StartWith("result DecreaseResponderRankA 0\n");
    stwtest::BoxWatcher boxes;
    ClickIssuer(0);
    ClickResponder(2);
    QTest::mouseClick(tab_->btnUp, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Stellwick Warning"));
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("Warning! Errors occurred during requested operation."));
    EXPECT_EQ(Responders(), (QStringList{"http://r1/", "http://r2/", "http://r3/"}));
    EXPECT_EQ(SelectedLine(), 1);
}

TEST_F(MappingsTest, RemoveTakesOneResponderButNeverTheLast) {
    StartWith();
    ClickIssuer(0);
    ClickResponder(1);
    QTest::mouseClick(tab_->btnMappingRemove, Qt::LeftButton);
    EXPECT_EQ(WorkingUrls(u"Issuing CA"),
              (std::vector<std::u16string>{u"http://r1/", u"http://r3/"}));
    EXPECT_EQ(Responders(), (QStringList{"http://r1/", "http://r3/"}));
    EXPECT_EQ(SelectedLine(), 0);
    EXPECT_TRUE(window().btnApply->isEnabled());

    // Root CA has one responder: selecting it disables Remove; selecting the issuer again
    // enables it, for the whole issuer.
    ClickIssuer(1);
    ClickResponder(0);
    // Root CA's only URL cannot be removed on its own.
    EXPECT_FALSE(tab_->btnMappingRemove->isEnabled());
    ClickIssuer(1);
    EXPECT_TRUE(tab_->btnMappingRemove->isEnabled());
    // With only the issuer selected, Remove takes the whole mapping.
    QTest::mouseClick(tab_->btnMappingRemove, Qt::LeftButton);
    // The last issuer went: the new last one is selected with its first responder.
    EXPECT_TRUE(WorkingUrls(u"Root CA").empty());
    EXPECT_EQ(Working().mappings.size(), 1u);
    EXPECT_EQ(Issuers(), QStringList{"Issuing CA"});
    EXPECT_EQ(SelectedIssuer(), 0);
    EXPECT_EQ(SelectedLine(), 0);

    ClickIssuer(0);
    // Removing the last issuer empties both lists, puts focus on the issuer list and leaves only
    // Add on.
    QTest::mouseClick(tab_->btnMappingRemove, Qt::LeftButton);
    EXPECT_TRUE(Working().mappings.empty());
    EXPECT_TRUE(Issuers().isEmpty());
    EXPECT_TRUE(Responders().isEmpty());
    EXPECT_TRUE(tab_->lvIssuerMappings->hasFocus());
    EXPECT_EQ(Buttons(), "10000");
}

TEST_F(MappingsTest, AFailedEnumerationWarnsAndShowsWhatCame) {
    // The double fails the enumeration, and one warning appears as the window starts.
    Fixture(std::string(kPlainScope) + kMappings + "result EnumIssuerMappings 0\n");
    stwtest::BoxWatcher boxes;
    ASSERT_TRUE(Start());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("Warning! Errors occurred while retrieving Issuer-Responders "
                             "mappings. Not all mappings might be displayed"));
}

TEST_F(MappingsTest, ADisabledTabLeavesNoButtonOnButStillShows) {
    // The Responders tab is turned off: the lists still show and the tooltip still offers a test,
    // but no button is on.
    StartWith("tab Responders 0\n");
    ClickIssuer(0);
    EXPECT_EQ(Responders().size(), 3);
    EXPECT_FALSE(tab_->btnMappingRemove->isEnabled());
    ClickResponder(1);
    EXPECT_EQ(Buttons(), "00000");
    EXPECT_EQ(tab_->lbResponders->toolTip(), QStringLiteral("http://r2/ - Double click to test"));
}

TEST_F(MappingsTest, DoubleClickTestsTheResponder) {
    // The double answers 0 for TestResponder, which the tab reports as a failure.
    StartWith("result TestResponder 0\n");
    stwtest::BoxWatcher boxes;
    ClickIssuer(0);
    ClickResponder(2);
    QListWidgetItem* line = tab_->lbResponders->item(2);
    QTest::mouseDClick(tab_->lbResponders->viewport(), Qt::LeftButton, {},
                       tab_->lbResponders->visualItemRect(line).center());
    // The responder test receives the URL of the double-clicked line, quoted.
    EXPECT_EQ(CallsTo("TestResponder"), std::vector<std::string>{R"("http://r3/")"});
    ASSERT_FALSE(boxes.boxes().empty());
    EXPECT_EQ(boxes.boxes().back().caption, QStringLiteral("Failure"));
    EXPECT_EQ(boxes.boxes().back().text, QStringLiteral("Unable to contact responder."));
}

TEST_F(MappingsTest, EditSavesAtTheLinesRankInPlace) {
    StartWith();
    ClickIssuer(0);
    ClickResponder(2);
    stwtest::DialogScript script;
    // Each step runs when the dialog of that name appears; Done confirms every step ran.
    script.Then("frmResponderMapping", [](QWidget* step) {
        auto* wizard = static_cast<console::frmResponderMapping*>(step);
        // Edit opens straight at the responder step, with no way back to the issuer step.
        EXPECT_FALSE(wizard->btnPrevious->isVisible());
        EXPECT_EQ(wizard->lbIssuerName->text(), QStringLiteral("Issuing CA"));
        EXPECT_EQ(wizard->txtResponderURL->text(), QStringLiteral("http://r3/"));
        EXPECT_TRUE(wizard->btnSave->isEnabled());
        // Spaces around the URL, which the saved value drops.
        wizard->txtResponderURL->setText(QStringLiteral(" https://edited/ "));
        stwtest::Press(step, "btnSave");
    });
    QTest::mouseClick(tab_->btnMappingEdit, Qt::LeftButton);
    EXPECT_TRUE(script.Done());
    // The edited URL keeps rank 3, in the line it replaced, and stays selected.
    EXPECT_EQ(WorkingUrls(u"Issuing CA"),
              (std::vector<std::u16string>{u"http://r1/", u"http://r2/", u"https://edited/"}));
    EXPECT_EQ(Responders(), (QStringList{"http://r1/", "http://r2/", "https://edited/"}));
    EXPECT_EQ(SelectedLine(), 2);
}

TEST_F(MappingsTest, AddToAnIssuerSavesAfterItsLastResponder) {
    StartWith();
    // Root CA's line is selected, so Add opens the responder step for that issuer.
    ClickIssuer(1);
    ClickResponder(0);
    stwtest::DialogScript script;
    script.Then("frmResponderMapping", [](QWidget* step) {
        auto* wizard = static_cast<console::frmResponderMapping*>(step);
        EXPECT_FALSE(wizard->btnPrevious->isVisible());
        // Save is off while the URL is still empty.
        EXPECT_FALSE(wizard->btnSave->isEnabled());
        wizard->txtResponderURL->setText(QStringLiteral("http://second/"));
        stwtest::Press(step, "btnSave");
    });
    QTest::mouseClick(tab_->btnMappingAdd, Qt::LeftButton);
    // The new URL is saved after Root CA's only one, at rank 2, and its line is selected.
    EXPECT_EQ(WorkingUrls(u"Root CA"),
              (std::vector<std::u16string>{u"http://root/", u"http://second/"}));
    EXPECT_EQ(SelectedIssuer(), 1);
    EXPECT_EQ(Responders(), (QStringList{"http://root/", "http://second/"}));
    EXPECT_EQ(SelectedLine(), 1);
}

// A URL the library refuses (here one of only spaces) is said to be wrong and the step stays open
// for the user to mend it; the one it takes then is saved, trimmed, at rank 1 for the issuer
// picked in the first step.
TEST_F(MappingsTest, TheWizardMapsANewIssuerAndKeepsARefusedUrlOpen) {
    // A third store and certificate for the wizard to pick.
    StartWith("store Other\ncert Other|Other CA|04CC|3033|03\n");
    stwtest::BoxWatcher boxes;
    stwtest::DialogScript script;
    script
        .Then("frmIssuerMapping",
              [](QWidget* step) {
                  auto* first = static_cast<console::frmIssuerMapping*>(step);
                  // Next stays off until an issuer is chosen; focus starts on loading from a file.
                  EXPECT_FALSE(first->btnNext->isEnabled());
                  EXPECT_EQ(first->focusWidget(), first->btnLoadCertFromFile);
                  stwtest::Press(step, "btnLoadCertFromStore");
              })
        .Then("frmCertStoreNav",
              [](QWidget* shown) {
                  auto* picker = static_cast<desktop::frmCertStoreNav*>(shown);
                  // One node per store: CA, Root and Other; the first certificate of the third is
                  // Other CA.
                  ASSERT_EQ(picker->rootNode->childCount(), 3);
                  picker->tvCertStores->setCurrentItem(picker->rootNode->child(2)->child(0));
                  stwtest::Press(shown, "btnSelect");
              })
        .Then("frmIssuerMapping",
              [](QWidget* step) {
                  auto* first = static_cast<console::frmIssuerMapping*>(step);
                  EXPECT_EQ(first->txtIssuerName->text(), QStringLiteral("Other CA"));
                  EXPECT_TRUE(first->btnNext->isEnabled());
                  stwtest::Press(step, "btnNext");
              })
        .Then("frmResponderMapping",
              [](QWidget* step) {
                  auto* second = static_cast<console::frmResponderMapping*>(step);
                  EXPECT_TRUE(second->btnPrevious->isVisible());
                  EXPECT_TRUE(second->txtResponderURL->hasFocus());
                  // Text typed here is dropped by going back: the step shows an empty URL when
                  // reached again.
                  second->txtResponderURL->setText(QStringLiteral("typed before going back"));
                  stwtest::Press(step, "btnPrevious");
              })
        .Then("frmIssuerMapping",
              [](QWidget* step) {
                  // Going back keeps the chosen issuer.
                  EXPECT_EQ(static_cast<console::frmIssuerMapping*>(step)->txtIssuerName->text(),
                            QStringLiteral("Other CA"));
                  stwtest::Press(step, "btnNext");
              })
        .Then("frmResponderMapping", [](QWidget* step) {
            auto* second = static_cast<console::frmResponderMapping*>(step);
            EXPECT_TRUE(second->txtResponderURL->text().isEmpty());
            // Only spaces: Save is offered and hands the library the empty text.
            second->txtResponderURL->setText(QStringLiteral("   "));
            EXPECT_TRUE(second->btnSave->isEnabled());
            stwtest::Press(step, "btnSave");
        });
    // The click below blocks inside the wizard's modal loop, so this timer mends the URL from that
    // loop once the warning has been recorded and the responder step is the active modal widget
    // again.
    QTimer poll;
    bool mended = false;
    // Once the warning has been answered, the step is still open: mend the URL and save.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* step = dynamic_cast<console::frmResponderMapping*>(QApplication::activeModalWidget());
        // mended stops a second attempt after the first fix.
        if (mended || step == nullptr || boxes.boxes().empty())
            return;
        mended = true;
        step->txtResponderURL->setText(QStringLiteral("  http://other/  "));
        stwtest::Press(step, "btnSave");
    });
    poll.start(20);
    QTest::mouseClick(tab_->btnMappingAdd, Qt::LeftButton);
    EXPECT_TRUE(mended);
    // Only the refusal of the spaces produced a warning; the mended URL was accepted.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text,
              QStringLiteral("Warning! Errors occurred during requested operation."));
    // The new issuer is the third mapping, with its store, display name, key and serial from the
    // picked certificate and the trimmed URL at rank 1.
    const auto mappings = Working().mappings;
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_EQ(mappings[2].issuer, (CertIdentity{u"Other", u"Other CA", u"04CC", u"3033", u"03"}));
    EXPECT_EQ(mappings[2].urls, std::vector<std::u16string>{u"http://other/"});
    EXPECT_EQ(Issuers(), (QStringList{"Issuing CA", "Root CA", "Other CA"}));
    EXPECT_EQ(SelectedIssuer(), 2);
    EXPECT_EQ(Responders(), QStringList{"http://other/"});
    // Focus ends on the issuer list, with the new issuer selected.
    EXPECT_EQ(window().focusWidget(), tab_->lvIssuerMappings);
}

TEST_F(MappingsTest, CancellingTheNewMappingWizardStillReloads) {
    StartWith();
    stwtest::DialogScript script;
    // The first step is cancelled at once.
    script.Then("frmIssuerMapping", [](QWidget* step) { stwtest::Press(step, "btnCancel"); });
    const auto before = Library();
    QTest::mouseClick(tab_->btnMappingAdd, Qt::LeftButton);
    // The library's data is unchanged by the cancel.
    EXPECT_EQ(Library(), before);
    // The reload found the mappings again (which marks a change, as every reload does).
    EXPECT_TRUE(window().btnApply->isEnabled());
    // After the reload the second issuer, Root CA, is selected.
    EXPECT_EQ(SelectedIssuer(), 1);
}

}  // namespace
}  // namespace console_test
