// pelkin's entry point: Qt's own options only.
#include <QApplication>

#include "pelkin.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    pelkin window;
    window.show();
    return app.exec();
}
