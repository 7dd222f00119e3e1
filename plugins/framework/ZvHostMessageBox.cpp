/*
 * Turns a plug-in's caption, text and two flags into one ZvMessageBoxRequest and hands it to
 * whichever asker is installed. The installed asker is shared by the whole library and replaced
 * through setMessageBoxAsker; while it is empty, Qt's standard boxes answer. Strings are converted
 * to QString only on the Qt path, so a replacement asker receives the caller's raw string
 * pointers.
 */
#include "plugins/framework/ZvHostMessageBox.h"

#include "foundation/ZvString.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace Zelvora {

namespace {

constexpr const char* kMainWindowTitle = "Torvex";

// Created on first use, so an asker can be installed without depending on the initialisation order
// of globals.
ZvMessageBoxAsker& asker()
{
    static ZvMessageBoxAsker current;
    return current;
}

// Reads only the string's own characters: it may come from the program's foundation copy.
QString toQString(const ZvString* text)
{
    return text ? QString::fromUtf16(text->wideChars(), qsizetype(text->length())) : QString();
}

QWidget* mainWindow()
{
    // topLevelWidgets belongs to QApplication; under a plain QCoreApplication there are no widgets
    // to search.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->windowTitle() == QLatin1String(kMainWindowTitle))
            return widget;
    }
    return nullptr;
}

bool askWithQt(const ZvMessageBoxRequest& request)
{
    // Without a widget application no box can be shown: a question then counts as No, while
    // showHostMessageBox still answers true for an OK box.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString caption = toQString(request.caption);
    const QString text = toQString(request.text);
    switch (request.kind) {
    case ZvMessageBoxKind::question:
        return QMessageBox::question(request.owner, caption, text, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    case ZvMessageBoxKind::error:
        QMessageBox::critical(request.owner, caption, text);
        return true;
    case ZvMessageBoxKind::information:
        QMessageBox::information(request.owner, caption, text);
        return true;
    }
    return true;
}

} // namespace

void setMessageBoxAsker(ZvMessageBoxAsker replacement) { asker() = std::move(replacement); }

bool showHostMessageBox(ZvInputWindowHandle parent, const ZvString* caption, const ZvString* text, bool isError,
                        bool isQuestion)
{
    ZvMessageBoxRequest request;
    request.owner = parent ? static_cast<QWidget*>(parent) : mainWindow();
    request.caption = caption;
    request.text = text;
    // isQuestion wins when both flags are set, so isError has no effect on a question.
    request.kind = isQuestion ? ZvMessageBoxKind::question
                              : (isError ? ZvMessageBoxKind::error : ZvMessageBoxKind::information);
    const bool answer = asker() ? asker()(request) : askWithQt(request);
    // An OK box answers true whatever its asker said.
    return isQuestion ? answer : true;
}

} // namespace Zelvora
