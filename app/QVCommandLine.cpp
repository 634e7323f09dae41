#include "app/QVCommandLine.h"

#include "app/QVVersion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QString kServiceOption = QStringLiteral("gapplication-service");

void describe(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QCoreApplication::translate("QVCommandLine", "Records and edits audio."));
    parser.addHelpOption();
    parser.addVersionOption();
    // The session bus starts the program this way (the D-Bus service file); not for people.
    QCommandLineOption service(kServiceOption,
                               QCoreApplication::translate("QVCommandLine", "Wait for the session bus's requests."));
    service.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(service);
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QCoreApplication::translate("QVCommandLine", "Audio files to open, each in a window of its own."),
                                 QStringLiteral("[FILE...]"));
}

}  // namespace

bool QVCommandLine::asksForText(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0)
            return false;  // what follows is files only
        for (const char* text : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(a, text) == 0)
                return true;
        }
    }
    return false;
}

void QVCommandLine::printTextAndExit(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // "quon 0.1.0": the name of the command, not of the product.
    QCoreApplication::setApplicationName(QStringLiteral("quon"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kQVVersion));
    QCommandLineParser parser;
    describe(parser);
    // A GUI option of Qt's (-platform xcb) is unknown here; the text is printed all the same.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(app);  // the help with Qt's own options
    parser.showHelp(0);
}

QString QVCommandLine::localFileOf(const QUrl& url)
{
    // file:///path and file://localhost/path name a local file; another host does not (Qt
    // would make a network path of it).
    if (!url.isValid() || url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    return url.path(QUrl::FullyDecoded);
}

QString QVCommandLine::pathForArgument(const QString& argument, const QString& workingDirectory)
{
    if (argument.isEmpty())
        return {};
    QString path = argument;
    // A launcher may hand over URIs; only local files can be opened.
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ||
        (uri.match(argument).hasMatch() && argument.contains(QLatin1String("://")))) {
        path = localFileOf(QUrl(argument, QUrl::StrictMode));
        if (path.isEmpty())
            return {};
    }
    return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(path));
}

bool QVCommandLine::parse(const QStringList& arguments, const QString& workingDirectory)
{
    files_.clear();
    service_ = false;
    error_.clear();
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments)) {
        error_ = parser.errorText();
        return false;
    }
    service_ = parser.isSet(kServiceOption);
    for (const QString& argument : parser.positionalArguments()) {
        const QString path = pathForArgument(argument, workingDirectory);
        if (path.isEmpty()) {
            std::fprintf(stderr, "quon: %s: not a local file, skipped\n", argument.toLocal8Bit().constData());
            continue;
        }
        files_ << path;
    }
    return true;
}
