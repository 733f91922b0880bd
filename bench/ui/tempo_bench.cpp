// The cost of one tempo change through every display (the ten labels, the
// edit box with its echo, the slider, the title), painted, against the same
// amount of text changes and painting in a bare Qt window. Also counts the
// context switches of an idle program: no timer runs while the click is off.
// Runs under any Qt platform (offscreen by default).
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <fstream>
#include <string>

#include "delay.h"
#include "ui_qt.h"

namespace {

long ContextSwitches()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

constexpr int kChanges = 2000;

double TempixPerChange(HWND dlg)
{
    QWidget* face = tpx::ui::WidgetOf(dlg);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kChanges; ++i) {
        dtor(dlg, 12 + i % 289, TRUE, TRUE);
        face->repaint();
    }
    return static_cast<double>(t.nsecsElapsed()) / kChanges / 1e6;
}

double BarePerChange()
{
    QWidget w;
    auto* layout = new QVBoxLayout(&w);
    QLabel* labels[10];
    for (QLabel*& l : labels)
        layout->addWidget(l = new QLabel(&w));
    auto* edit = new QLineEdit(&w);
    auto* slider = new QSlider(Qt::Vertical, &w);
    slider->setRange(12, 300);
    layout->addWidget(edit);
    layout->addWidget(slider);
    w.show();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < kChanges; ++i) {
        int tempo = 12 + i % 289;
        double b = 60000.0 / tempo;
        for (int k = 0; k < 10; ++k)
            labels[k]->setText(QString::asprintf("%10.4f", b / (k + 1)));
        edit->setText(QString::number(tempo));
        slider->setValue(312 - tempo);
        w.setWindowTitle(QStringLiteral("%1 BPM - Tempix 0.99p").arg(tempo));
        w.repaint();
    }
    return static_cast<double>(t.nsecsElapsed()) / kChanges / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tpx::ui::ConfigureApplication();
    double tempix = 0, bare = 0;
    long idleSwitches = 0;
    QTimer::singleShot(0, [&] {
        HWND dlg = tpx::ui::ActiveDialog();
        tempix = TempixPerChange(dlg);
        bare = BarePerChange();
        // Idle for two seconds with the click off.
        long before = ContextSwitches();
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        idleSwitches = ContextSwitches() - before;
        SendMessageA(dlg, WM_CLOSE, 0, 0);
    });
    static char tag;
    char cmd[] = "";
    WinMain(reinterpret_cast<HINSTANCE>(&tag), nullptr, cmd, 1);
    std::printf("one tempo change through all displays, painted: tempix %.3f ms, bare Qt window %.3f ms\n", tempix,
                bare);
    std::printf("context switches while idle for 2 s with the click off: %ld\n", idleSwitches);
    return 0;
}
