#include "desktop/support_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "desktop/message_boxes.h"
#include "messages/message_box.h"

namespace desktop {

SupportLibrary::SupportLibrary(std::string file_name, QString program)
    : file_name_(std::move(file_name)), program_(std::move(program)) {}

SupportLibrary::~SupportLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

void* SupportLibrary::Function(const char* name) {
    auto bound = functions_.find(name);
    if (bound != functions_.end())
        return bound->second;
    if (handle_ == nullptr) {
        handle_ = dlopen(file_name_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            Missing(QString::fromLocal8Bit(dlerror()));
    }
    void* function = dlsym(handle_, name);
    if (function == nullptr) {
        Missing(QStringLiteral("%1 has no function %2.")
                    .arg(QString::fromStdString(file_name_), QString::fromLatin1(name)));
    }
    functions_.emplace(name, function);
    return function;
}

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
