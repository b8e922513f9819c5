// The compose editor's everyday work against its floors (on Qt's offscreen platform):
//  - a keystroke into a 20,000-character draft with 50 pictures, with the editor's hooks (the
//    mention search of a group chat walks back from the caret for an "@"); floor: the same key
//    into a bare QTextEdit holding the same document;
//  - the conversion of a 20,480-unit draft with 200 links and 20 pictures into message
//    contents, the pictures stored through a real resource console and image manager; floor:
//    one QRegularExpression URL pass over the text plus the pictures' MD5;
//  - the draft swap of a chat switch (5,000 characters, 20 pictures: a copy of the draft kept,
//    the other chat's shown); floor: QTextDocument::clone and setDocument.
// Ratios are printed after the report (floor time / our time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include "app/chat/compose/EditorView.h"
#include "bench/BenchRatio.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

namespace quenda::app {
namespace {

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// Twenty distinct small pictures on disk.
QString picturePath(int i) {
    const QString path = folder().filePath(QStringLiteral("p%1.png").arg(i % 20));
    if (!QFile::exists(path)) {
        QImage image(48, 36, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 17) % 360, 160, 200));
        image.save(path, "PNG");
    }
    return path;
}

QString words(int length, int linkEvery) {
    QString text;
    int n = 0;
    while (text.size() < length) {
        if (linkEvery > 0 && n % linkEvery == linkEvery - 1)
            text += QStringLiteral("http://site%1.example/path ").arg(n);
        else
            text += QStringLiteral("word%1 ").arg(n % 97);
        ++n;
    }
    text.truncate(length);
    return text;
}

// `characters` of text with `pictures` pictures spread through it.
void fill(EditorView& editor, int characters, int pictures, int linkEvery = 0) {
    editor.clear();
    const QString text = words(characters - pictures, linkEvery);
    const qsizetype step = text.size() / std::max(1, pictures);
    for (int i = 0; i < pictures; ++i) {
        editor.textCursor().insertText(text.mid(i * step, step));
        editor.appendImageByPath(picturePath(i), QStringLiteral("copy"));
    }
    editor.textCursor().insertText(text.mid(pictures * step));
}

void fillFloor(QTextEdit& edit, int characters, int pictures) {
    edit.clear();
    const QString text = words(characters - pictures, 0);
    const qsizetype step = text.size() / std::max(1, pictures);
    QTextCursor cursor(edit.document());
    for (int i = 0; i < pictures; ++i) {
        cursor.insertText(text.mid(i * step, step));
        const QString path = picturePath(i);
        edit.document()->addResource(QTextDocument::ImageResource, QUrl(path), QImage(path));
        QTextImageFormat format;
        format.setName(path);
        cursor.insertImage(format);
    }
    cursor.insertText(text.mid(pictures * step));
}

void typeKey(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(target, &release);
}

// The hooks of a group chat: before the change the send-or-pick state, after it the walk back
// from the caret to an "@" over the whole draft (there is none).
void groupHooks(EditorView& editor, int& state) {
    editor.onWillChangeText = [&state] { state = 2; };
    editor.onDidChangeText = [&editor, &state] {
        const QString text = editor.draftText();
        int k = editor.textCursor().position() - 1;
        while (k >= 0 && text.at(k) != QLatin1Char('@'))
            --k;
        state = k >= 0 ? 1 : 0;
    };
}

void keystroke(benchmark::State& state, bool group) {
    EditorView editor(nullptr);
    editor.resize(520, 160);
    editor.show();
    fill(editor, 20000, 50);
    int sendOrAt = 0;
    if (group)
        groupHooks(editor, sendOrAt);
    editor.moveCursor(QTextCursor::End);
    for (auto _ : state) {
        typeKey(&editor);
        QApplication::processEvents();
    }
    benchmark::DoNotOptimize(sendOrAt);
}
void BM_KeystrokePerson(benchmark::State& state) {
    keystroke(state, false);
}
BENCHMARK(BM_KeystrokePerson)->Unit(benchmark::kMicrosecond);
void BM_KeystrokeGroup(benchmark::State& state) {
    keystroke(state, true);
}
BENCHMARK(BM_KeystrokeGroup)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeFloor(benchmark::State& state) {
    QTextEdit edit;
    edit.resize(520, 160);
    edit.show();
    fillFloor(edit, 20000, 50);
    edit.moveCursor(QTextCursor::End);
    for (auto _ : state) {
        typeKey(&edit);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_KeystrokeFloor)->Unit(benchmark::kMicrosecond);

std::shared_ptr<ZuBMResourceConsoleService> resourceConsole() {
    static std::shared_ptr<ZuBMImageManager> images;
    static std::shared_ptr<ZuBMResourceConsoleService> console;
    if (!console) {
        ZuBMImageManager::Dependencies deps;
        deps.userId = 42;
        deps.root = folder().filePath(QStringLiteral("media")).toStdString();
        images = ZuBMImageManager::create(std::move(deps));
        console = ZuBMResourceConsoleService::create({images, {}, {}, {}, {}});
    }
    return console;
}

void BM_GetMessageContent(benchmark::State& state) {
    EditorView editor(nullptr);
    fill(editor, 20480, 20, 20480 / 200 / 30);
    auto console = resourceConsole();
    size_t count = 0;
    for (auto _ : state) {
        bool done = false;
        editor.getMessageContent(
            [console](std::vector<ImageUploadItem> items, IChatRoomService::PicturesAnswer answer) {
                console->uploadResources(std::move(items), std::move(answer));
            },
            nullptr,
            [&](auto contents) {
                count = contents ? contents->size() : 0;
                done = true;
            });
        while (!done)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    if (count == 0)
        state.SkipWithError("the draft did not convert");
}
BENCHMARK(BM_GetMessageContent)->Unit(benchmark::kMillisecond);

void BM_GetMessageContentFloor(benchmark::State& state) {
    EditorView editor(nullptr);
    fill(editor, 20480, 20, 20480 / 200 / 30);
    const QString text = editor.draftText();
    std::vector<QByteArray> pictures;
    for (int i = 0; i < 20; ++i) {
        QFile file(picturePath(i));
        file.open(QIODevice::ReadOnly);
        pictures.push_back(file.readAll());
    }
    static const QRegularExpression links(QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s<>"]+)"));
    for (auto _ : state) {
        int found = 0;
        for (auto it = links.globalMatch(text); it.hasNext(); it.next())
            ++found;
        for (const QByteArray& picture : pictures)
            benchmark::DoNotOptimize(QCryptographicHash::hash(picture, QCryptographicHash::Md5));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_GetMessageContentFloor)->Unit(benchmark::kMillisecond);

// A chat switch as the compose area makes it: a copy of the shown draft kept aside, the other
// chat's draft shown, the undo history cleared.
void BM_DraftSwap(benchmark::State& state) {
    EditorView editor(nullptr);
    editor.resize(520, 160);
    editor.show();
    fill(editor, 5000, 20);
    std::unique_ptr<QTextDocument> other(editor.document()->clone());
    for (auto _ : state) {
        std::unique_ptr<QTextDocument> saved(editor.document()->clone());
        editor.showDocument(other.release());
        editor.moveCursor(QTextCursor::End);
        editor.document()->clearUndoRedoStacks();
        other = std::move(saved);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_DraftSwap)->Unit(benchmark::kMicrosecond);

void BM_DraftSwapFloor(benchmark::State& state) {
    QTextEdit edit;
    edit.resize(520, 160);
    edit.show();
    fillFloor(edit, 5000, 20);
    // Two drafts to swap between, and the copy the switch saves of the one shown.
    std::unique_ptr<QTextDocument> first(edit.document()->clone());
    std::unique_ptr<QTextDocument> second(edit.document()->clone());
    QTextDocument* drafts[2] = {first.get(), second.get()};
    std::unique_ptr<QTextDocument> saved;
    size_t next = 0;
    for (auto _ : state) {
        saved.reset(edit.document()->clone());
        edit.setDocument(drafts[next++ % 2]);
        edit.moveCursor(QTextCursor::End);
        QApplication::processEvents();
    }
    edit.setDocument(nullptr);
}
BENCHMARK(BM_DraftSwapFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    // Upload answers come back through the main queue, drained by the Qt event loop.
    quenda::ui::installMainQueuePump();
    return quenda::bench::runWithRatios(argc, argv,
                                        {{"BM_KeystrokePerson", "BM_KeystrokeFloor"},
                                         {"BM_KeystrokeGroup", "BM_KeystrokeFloor"},
                                         {"BM_GetMessageContent", "BM_GetMessageContentFloor"},
                                         {"BM_DraftSwap", "BM_DraftSwapFloor"}});
}
