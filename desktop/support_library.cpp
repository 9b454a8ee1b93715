/*
 * Opens a support library lazily and binds its functions by name, ending the process through
 * Missing when the library or a function cannot be had.
 */
#include "desktop/support_library.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace desktop {

SupportLibrary::SupportLibrary(std::string file_name, QString program)
    : file_name_(std::move(file_name)), program_(std::move(program)) {}

SupportLibrary::~SupportLibrary() = default;

// A name bound once is answered from functions_ without touching the library. The library is
// opened only on the first miss, and because Missing never returns, library_ is set whenever
// Symbol runs and only non-null addresses reach the cache.
void* SupportLibrary::Function(const char* name) {
    auto bound = functions_.find(name);
    if (bound != functions_.end())
        return bound->second;
    if (!library_) {
        std::string why;
        library_ = platform::SharedLibrary::Open(file_name_, /*keep_mapped=*/false, &why);
        if (!library_)
            Missing(QString::fromStdString(why));
    }
    void* function = library_->Symbol(name);
    if (function == nullptr) {
        Missing(QStringLiteral("%1 has no function %2.")
                    .arg(QString::fromStdString(file_name_), QString::fromLatin1(name)));
    }
    functions_.emplace(name, function);
    return function;
}

// Writes the reason to standard error and flushes it before any box, so it is recorded even where
// no box can be shown. The box appears only under a QApplication, since a plain QCoreApplication
// has no widgets.
void SupportLibrary::Missing(const QString& why) const {
    const QString text =
        QStringLiteral("%1 cannot run without its support library: %2").arg(program_, why);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
        ShowMessageBox(program_, text, stelltext::kMbOk | kMbIconStop);
    std::exit(kMissingSupportExitCode);
}

}  // namespace desktop
