// mkmanual: turns the user manual (Markdown with screenshots) into the PDF
// that the program opens from Help > Manual (local).
//
//   mkmanual INPUT.md OUTPUT.pdf
//
// Qt reads the Markdown (QTextDocument::setMarkdown); pictures named in it
// are loaded relative to the Markdown file and scaled to the page width; the
// document is printed to an A4 QPdfWriter. Exit status 1 when the input
// cannot be read, a picture is missing or the PDF cannot be written.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPageLayout>
#include <QtGui/QPdfWriter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextImageFormat>
#include <cstdio>
#include <vector>

namespace {

// Gathers the image fragments first: changing a fragment's format while
// walking the blocks would split the walk.
struct ImageRef {
    int position;
    int length;
    QTextImageFormat format;
};

std::vector<ImageRef> imageRefs(QTextDocument& doc) {
    std::vector<ImageRef> refs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid() && f.charFormat().isImageFormat())
                refs.push_back({f.position(), f.length(), f.charFormat().toImageFormat()});
        }
    return refs;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkmanual INPUT.md OUTPUT.pdf\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    QFile md(input);
    if (!md.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "mkmanual: cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir base = QFileInfo(input).absoluteDir();

    QPdfWriter pdf(output);
    pdf.setTitle(QStringLiteral("Vekonis Wavemeter manual"));
    pdf.setCreator(QStringLiteral("vekwave mkmanual"));
    pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                  QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter));
    pdf.setResolution(96);

    QTextDocument doc;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10.0);
    doc.setDefaultFont(font);
    doc.setDefaultStyleSheet(QStringLiteral("code { font-family: 'DejaVu Sans Mono'; }"));
    doc.setMarkdown(QString::fromUtf8(md.readAll()));

    // The document is laid out on the writer's printable area (its margins
    // are the page margins); pictures are never wider than that.
    const QSizeF page = pdf.pageLayout().paintRectPixels(pdf.resolution()).size();
    doc.setDocumentMargin(0);
    doc.setPageSize(page);
    const double pageWidth = page.width();
    int missing = 0;
    const std::vector<ImageRef> refs = imageRefs(doc);
    for (const ImageRef& ref : refs) {
        const QString name = ref.format.name();
        const QString path = base.absoluteFilePath(QUrl(name).path());
        QImage image(path);
        if (image.isNull()) {
            std::fprintf(stderr, "mkmanual: picture %s not found\n", qPrintable(path));
            ++missing;
            continue;
        }
        doc.addResource(QTextDocument::ImageResource, QUrl(name), image);
        // Screenshots are shown at 3/4 of their pixel size, at most the page width.
        const double width = std::min(pageWidth, image.width() * 0.75);
        QTextImageFormat f = ref.format;
        f.setWidth(width);
        f.setHeight(width * image.height() / image.width());
        QTextCursor c(&doc);
        c.setPosition(ref.position);
        c.setPosition(ref.position + ref.length, QTextCursor::KeepAnchor);
        c.setCharFormat(f);
    }
    if (missing) return 1;

    doc.print(&pdf);
    if (!QFileInfo(output).exists() || QFileInfo(output).size() == 0) {
        std::fprintf(stderr, "mkmanual: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
