// F1 in the dialog: the help window beside it, or the message that help
// cannot be found.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "delay.h"
#include "harness.h"
#include "helpwindow_qt.h"
#include "resource.h"
#include "ui_qt.h"

namespace {

int HelpWindows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += dynamic_cast<tpx::help::Window*>(w) != nullptr && w->isVisible();
    return n;
}

// Points the program at a folder as if it had been started from there: its
// path as GetModuleFileNameW gives it, '\\' between the folders.
void ProgramIn(const QTemporaryDir& dir)
{
    QString path = QString(dir.path() + QStringLiteral("/tempix")).replace(QLatin1Char('/'), QLatin1Char('\\'));
    ASSERT_LT(path.size(), MAXPATH);
    std::copy_n(reinterpret_cast<const WCHAR*>(path.utf16()), path.size() + 1, g_AppPath);
}

void PressF1(HWND dlg)
{
    QTest::keyClick(Item(dlg, TEMPOEDIT), Qt::Key_F1);
}

void ExpectNotFoundBox(HWND dlg)
{
    bool enabledDuring = true;
    AnswerNextBox([&](QMessageBox* box) {
        enabledDuring = tpx::ui::WidgetOf(dlg)->isEnabled();
        EXPECT_EQ(box->text(), QStringLiteral("Die Hilfedatei tempix_pd.hlp wurde nicht gefunden!"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Hilfe aufrufen"));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
    });
    PressF1(dlg);
    EXPECT_FALSE(enabledDuring) << "the dialog is disabled while its box is shown";
    EXPECT_TRUE(tpx::ui::WidgetOf(dlg)->isEnabled());
    EXPECT_EQ(HelpWindows(), 0);
    EXPECT_EQ(WindowText(dlg), "120 BPM - Tempix 0.99p");
    EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "120");
}

} // namespace

TEST(HelpKey, OpensTheHelpBesideTheProgram)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(TPX_HELP_FILE), dir.filePath(QStringLiteral("tempix_pd.hlp"))));
    RunTempix([&](HWND dlg) {
        ProgramIn(dir);
        PressF1(dlg);
        EXPECT_EQ(HelpWindows(), 1);
        EXPECT_EQ(VisibleBoxes(), 0);
        // Not modal: the dialog goes on as before.
        EXPECT_TRUE(tpx::ui::WidgetOf(dlg)->isEnabled());
        QTest::keyClicks(Item(dlg, TEMPOEDIT), QStringLiteral("90"));
        EXPECT_EQ(WindowText(dlg), "90 BPM - Tempix 0.99p");
        // A second F1 brings the same window back.
        PressF1(dlg);
        EXPECT_EQ(HelpWindows(), 1);
        WinHelpA(dlg, nullptr, HELP_QUIT, 0);
    });
    EXPECT_EQ(HelpWindows(), 0);
}

TEST(HelpKey, MissingOrMalformedFile)
{
    QTemporaryDir dir;
    RunTempix([&](HWND dlg) {
        ProgramIn(dir);
        ExpectNotFoundBox(dlg);

        QFile bad(dir.filePath(QStringLiteral("tempix_pd.hlp")));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("?_\x03\0garbage, not a help file\n", 28);
        bad.close();
        ExpectNotFoundBox(dlg);
    });
}
