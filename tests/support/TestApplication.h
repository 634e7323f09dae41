#pragma once
// The one application object of a test program: made on first use under the program's name and
// kept to its end (Qt allows one per process; every suite of the program shares it).

#include <QCoreApplication>

#include <string>

template <class Application>
Application* testApplication(const char* name)
{
    if (auto* existing = qobject_cast<Application*>(QCoreApplication::instance()))
        return existing;
    static int argc = 1;
    static std::string program(name);
    static char* argv[] = {program.data(), nullptr};
    return new Application(argc, argv);
}
