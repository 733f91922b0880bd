/*
 * Shows one help topic at a time in a text browser and keeps the trail of visited topics for going
 * back. The contents button and topic links go through ShowTopic, which extends the trail, while
 * Back shortens it; both then hand the topic to Display. SetFile only swaps the data and clears
 * the trail, so a ShowTopic call must follow to replace the old page.
 */
#include "helpwindow_qt.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

tpx::help::Window::Window() : QWidget(nullptr, Qt::Window)
{
    setObjectName(QStringLiteral("tpx::help::Window"));
    contents_ = new QPushButton(QStringLiteral("&Inhalt"), this);
    back_ = new QPushButton(QStringLiteral("&Zurück"), this);
    browser_ = new QTextBrowser(this);
    // The browser must not follow links itself; a click only emits anchorClicked, which OnLink
    // resolves.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    // A scroll bar that comes and goes changes the width of the page, and
    // each change lays the whole topic out again: it stays.
    browser_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    contents_->setAutoDefault(false);
    back_->setAutoDefault(false);
    contents_->setFocusPolicy(Qt::TabFocus);
    back_->setFocusPolicy(Qt::TabFocus);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents_);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(buttons);
    layout->addWidget(browser_, 1);

    // Reads the contents index at click time, so it stays right after SetFile.
    connect(contents_, &QPushButton::clicked, this, [this] { ShowTopic(file_.contents); });
    connect(back_, &QPushButton::clicked, this, &tpx::help::Window::Back);
    connect(browser_, &QTextBrowser::anchorClicked, this, &tpx::help::Window::OnLink);

    resize(460, 540);
    browser_->setFocus();
}

void tpx::help::Window::SetFile(const tpx::help::File& file)
{
    file_ = file;
    history_.clear();
    // The file's own title, as the platform's viewer shows it; else that of
    // its contents topic.
    QString title = file_.title;
    if (title.isEmpty() && file_.contents >= 0 && file_.contents < file_.topics.size())
        title = file_.topics[file_.contents].title;
    setWindowTitle(title);
}

bool tpx::help::Window::ShowTopic(qsizetype index)
{
    if (index < 0 || index >= file_.topics.size())
        return false;
    // Showing the current topic again adds no entry, so Back never seems to do nothing.
    if (history_.isEmpty() || history_.last() != index)
        history_.append(index);
    Display(file_.topics[index]);
    return true;
}

void tpx::help::Window::Display(const tpx::help::Topic& topic)
{
    browser_->setHtml(topic.html);
    browser_->verticalScrollBar()->setValue(0);
    // Counts the current topic too, so callers must update history_ first.
    back_->setEnabled(history_.size() > 1);
}

void tpx::help::Window::OnLink(const QUrl& url)
{
    bool ok = false;
    qsizetype index = url.path().toLongLong(&ok, 10);
    // "topic:3" gives path "3" and index 3. A failed conversion yields 0, a possible index, hence
    // the check of ok.
    if (url.scheme() == QLatin1String("topic") && ok)
        ShowTopic(index);
}

void tpx::help::Window::Back()
{
    if (history_.size() < 2)
        return;
    // Drops the current topic, then uses Display, since ShowTopic could add to the trail again.
    history_.removeLast();
    if (history_.last() >= 0 && history_.last() < file_.topics.size())
        Display(file_.topics[history_.last()]);
}

void tpx::help::Window::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
