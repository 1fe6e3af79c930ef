// `Tamblin`: the recorder engine.

#include "CTamblinApp.h"

int main(int argc, char** argv)
{
    CTamblinApp app(argc, argv);
    // When InitInstance fails, ExitInstance still runs, but the process returns ExitCode instead.
    if (!app.InitInstance()) {
        app.ExitInstance();
        return app.ExitCode();
    }
    app.exec();
    return app.ExitInstance();
}
