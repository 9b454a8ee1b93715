// Renders one guide, written in Markdown, as the PDF that the console's Help opens:
//   render_guide SOURCE.md OUTPUT.pdf TITLE
// Pictures the text names are read relative to the source's folder. Runs at build time on the
// offscreen platform, so it needs no display.
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kResolutionDpi = 300;
constexpr int kBodyPointSize = 10;
// The widest a picture is laid out, in the document's pixels (96 to the inch): a little less
// than the text's width on an A4 page.
constexpr qreal kMaxPictureWidth = 600;
constexpr int kUsage = 2;
constexpr int kFailed = 1;

// Pictures wider than the text are shrunk to fit it, keeping their proportions.
void FitPictures(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QImage picture = qvariant_cast<QImage>(
                document.resource(QTextDocument::ImageResource, QUrl(format.name())));
            if (picture.isNull() || picture.width() <= kMaxPictureWidth)
                continue;
            format.setWidth(kMaxPictureWidth);
            format.setHeight(kMaxPictureWidth * picture.height() / picture.width());
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: render_guide SOURCE.md OUTPUT.pdf TITLE\n");
        return kUsage;
    }
    QFile source(args[1]);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "render_guide: cannot read %s\n", qPrintable(args[1]));
        return kFailed;
    }
    QTextDocument document;
    // Relative picture names resolve against the document's own address.
    document.setMetaInformation(
        QTextDocument::DocumentUrl,
        QUrl::fromLocalFile(QFileInfo(args[1]).absoluteFilePath()).toString());
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), kBodyPointSize));
    document.setMarkdown(QString::fromUtf8(source.readAll()));
    document.setMetaInformation(QTextDocument::DocumentTitle, args[3]);
    FitPictures(document);

    QPdfWriter writer(args[2]);
    writer.setTitle(args[3]);
    writer.setCreator(QStringLiteral("Stellwick"));
    writer.setResolution(kResolutionDpi);
    // The document adds margins of its own around the text and puts the page numbers there.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    document.print(&writer);
    if (!QFileInfo(args[2]).isFile() || QFileInfo(args[2]).size() == 0) {
        std::fprintf(stderr, "render_guide: %s was not written\n", qPrintable(args[2]));
        return kFailed;
    }
    return 0;
}
