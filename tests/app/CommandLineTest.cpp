// The command line's files: paths made absolute against the caller's folder, file: URIs as
// the launcher hands them, options and the end of options.

#include "app/QVCommandLine.h"

#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct Case {
    const char* what;
    QStringList arguments;  // after the program's name
    QStringList files;      // what the parse gives
    bool service;
};

TEST(CommandLine, FilesAreAbsoluteLocalPathsInTheOrderGiven)
{
    const QString cwd = QStringLiteral("/home/u/rec");
    const std::vector<Case> cases = {
        {"none", {}, {}, false},
        {"relative and absolute, in order", {"b.wav", "/x/a.wav", "./c d.wav"}, {"/home/u/rec/b.wav", "/x/a.wav", "/home/u/rec/c d.wav"}, false},
        {"up a folder", {"../old/take.wav"}, {"/home/u/old/take.wav"}, false},
        // Percent escapes are undone, '#' and spaces included; the host names the local machine.
        {"file URIs", {"file:///m/b%20c%231%20%C3%BC.wav", "file://localhost/m/x.aiff"}, {"/m/b c#1 ü.wav", "/m/x.aiff"}, false},
        // A remote file or URI cannot be opened here; an empty argument names nothing.
        {"other hosts and schemes, empty arguments", {"file://server/m/a.wav", "https://example.org/a.wav", "", "a.wav"}, {"/home/u/rec/a.wav"}, false},
        {"a colon in a name is no URI", {"take 1: intro.wav"}, {"/home/u/rec/take 1: intro.wav"}, false},
        {"what follows -- is files", {"--", "--version", "-x.wav"}, {"/home/u/rec/--version", "/home/u/rec/-x.wav"}, false},
        {"started by the bus", {"--gapplication-service"}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVCommandLine commandLine;
        ASSERT_TRUE(commandLine.parse(QStringList{QStringLiteral("quon")} + c.arguments, cwd))
            << commandLine.errorText().toStdString();
        EXPECT_EQ(commandLine.files(), c.files);
        EXPECT_EQ(commandLine.isService(), c.service);
    }
}

TEST(CommandLine, UnknownOptionsAreRefused)
{
    for (const char* option : {"--bogus", "-x"}) {
        QVCommandLine commandLine;
        EXPECT_FALSE(commandLine.parse({QStringLiteral("quon"), QString::fromLatin1(option), QStringLiteral("a.wav")}, QStringLiteral("/")))
            << option;
        EXPECT_FALSE(commandLine.errorText().isEmpty()) << option;
    }
}

TEST(CommandLine, OnlyHelpAndVersionBeforeTheEndOfOptionsAskForText)
{
    auto asks = [](std::vector<const char*> args) {
        args.insert(args.begin(), "quon");
        return QVCommandLine::asksForText(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    };
    EXPECT_TRUE(asks({"--version"}));
    EXPECT_TRUE(asks({"a.wav", "-h"}));
    EXPECT_TRUE(asks({"-platform", "xcb", "--help-all"}));
    EXPECT_FALSE(asks({"a.wav"}));
    EXPECT_FALSE(asks({"--", "--help"}));
    EXPECT_FALSE(asks({"--versions"}));
}

}  // namespace
