#pragma once
// The program's command line:
//
//   quon [FILE...]               one window per file (paths or file:// URIs); none: an empty window
//   quon --help | --version      text on standard output, and no display needed
//   quon --gapplication-service  started by the session bus to answer its Activate or Open call:
//                                no window of its own at launch
//
// Qt's own options (-platform, -display, ...) are taken by QApplication before the parse.
// Main thread.

#include <QString>
#include <QStringList>
#include <QUrl>

class QVCommandLine {
public:
    // True when argv (before any option "--") asks for the help or the version, which
    // printTextAndExit answers without connecting to a display. Before the application exists.
    static bool asksForText(int argc, char** argv);
    // Prints the help or the version on standard output and ends the process (status 0), or
    // an unknown option's error on standard error (status 1). Makes its own QCoreApplication.
    [[noreturn]] static void printTextAndExit(int argc, char** argv);

    // Parses the arguments (the application's, Qt's options removed). False, with
    // errorText(), for an unknown option. File arguments are made absolute against
    // workingDirectory; "file:" URIs name local files.
    bool parse(const QStringList& arguments, const QString& workingDirectory);

    // The files named, absolute, in the order given.
    const QStringList& files() const { return files_; }
    // Started by the session bus (--gapplication-service).
    bool isService() const { return service_; }
    const QString& errorText() const { return error_; }

    // The path an argument names, absolute against workingDirectory; empty when it names no
    // local file (an empty argument, a URI of another scheme).
    static QString pathForArgument(const QString& argument, const QString& workingDirectory);
    // The local path a file: URL names (no host, or localhost); empty for any other URL.
    static QString localFileOf(const QUrl& url);

private:
    QStringList files_;
    bool service_ = false;
    QString error_;
};
