#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "messages/message_box.h"
#include "messages/message_text.h"

class QMessageBox;
class QString;
class QWidget;

// Message boxes whose caption and text are message ids. Every box of a desktop program goes
// through here, so a test can find any box (by its object name and the ids it carries as the
// properties "captionId" and "textId"), read it and answer it. A text is shown without the line
// break that message-table texts end in.
namespace desktop {

// Icon and placement flags, with their Windows values; the button sets are stelltext's.
inline constexpr uint32_t kMbIconStop = 0x10;
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconExclamation = 0x30;
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbIconMask = 0xF0;
inline constexpr uint32_t kMbTopmost = 0x40000;

inline constexpr char kMessageBoxObjectName[] = "TWMessageBox";
// When set, each box appends one line to the file it names before it shows: the caption id and
// the text id in hex, then the caption and the text (line breaks as "\n"), tab-separated. Tests
// that drive a program from outside read what a box says there.
inline constexpr char kMessageBoxLogVariable[] = "STWK_MESSAGE_BOX_LOG";

// Shows the box modally and returns the button pressed (stelltext::kIdOk, kIdRetry, ...); Escape
// and closing it answer with the set's negative button. The first button is the default one.
int ShowMessageBox(stelltext::MessageId caption_id, stelltext::MessageId text_id, uint32_t flags,
                   std::span<const stelltext::MessageArg> args = {}, QWidget* parent = nullptr);

// A box whose caption and text are the program's own fixed texts rather than message ids (its ids
// read 0).
int ShowMessageBox(const QString& caption, const QString& text, uint32_t flags,
                   QWidget* parent = nullptr);

// Shows the box without blocking any other window of the program (a tray icon's menu stays
// usable) and returns at once. When the box is answered (Escape and closing it answer as above),
// `answered` gets the button and the box deletes itself; the caller may delete a box still open,
// which then answers nothing.
QMessageBox* OpenMessageBox(stelltext::MessageId caption_id, stelltext::MessageId text_id,
                            uint32_t flags, std::span<const stelltext::MessageArg> args = {},
                            std::function<void(int)> answered = {});
QMessageBox* OpenMessageBox(const QString& caption, const QString& text, uint32_t flags,
                            std::function<void(int)> answered = {});

// Boxes that libraries raise through stelltext (which knows no ids at that point) are shown by
// Qt too.
void InstallMessageBoxHandler();

}  // namespace desktop
