// The reference for the start-up benchmark: a bare Qt window with a title
// and a dozen labels, nothing else.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStyleFactory>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    QWidget w;
    w.setWindowTitle(QStringLiteral("bare window"));
    auto* grid = new QGridLayout(&w);
    for (int i = 0; i < 12; ++i)
        grid->addWidget(new QLabel(QStringLiteral("%1").arg(i * 1000.0, 10, 'f', 4)), i % 6, i / 6);
    w.show();
    return app.exec();
}
