// The help window: one top-level window showing the topics of a help file.
#pragma once

#include <QList>
#include <QWidget>

#include "helpfile_qt.h"

class QPushButton;
class QTextBrowser;
class QUrl;

namespace tpx::help {

class Window : public QWidget {
public:
    Window();

    // Replaces the file shown and forgets the topics visited.
    void SetFile(const File& file);
    // Shows the topic of that index in the file; false when there is none.
    bool ShowTopic(qsizetype index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Display(const Topic& topic);
    void OnLink(const QUrl& url);
    void Back();

    File file_;
    QList<qsizetype> history_; // the topic shown last is at the end
    QTextBrowser* browser_;
    QPushButton* contents_;
    QPushButton* back_;
};

} // namespace tpx::help
