// --help and --version of both programs on a machine without a display (a
// package build, a script over ssh): they answer, with the package's version.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "ui/app_setup.h"

namespace upgui::test {
namespace {

// Joins `relative` onto the directory that holds the CLI binary, so "../ui/upgrade-tool" names the
// GUI program in the sibling ui directory of the CLI's build directory.
QString ProgramBeside(const char* cliPath, const QString& relative) {
  return QFileInfo(QString::fromLatin1(cliPath)).dir().filePath(relative);
}

TEST(NoDisplayTest, HelpAndVersionAnswerWithoutADisplay) {
  const QString tool = ProgramBeside(UPGRADE_CLI_PATH, "../ui/upgrade-tool");
  const QString cli = QString::fromLatin1(UPGRADE_CLI_PATH);
  // Stops the test at once, printing the resolved path, when the GUI program is not built where
  // the CLI's location says it should be.
  ASSERT_TRUE(QFileInfo(tool).isExecutable()) << tool.toStdString();
  const QString version = PackageVersion();
  // Guards the expected strings below, which are built from this version.
  ASSERT_FALSE(version.isEmpty());
  const struct {
    QString program;
    QStringList args;
    QString out;
  } cases[] = {
      {tool, {"--version"}, "upgrade-tool " + version + "\n"},
      {cli, {"--version"}, "upgrade-cli " + version + "\n"},
      {tool, {"--help"}, "--device <PATH>"},
      {cli, {"--help"}, "--version"},
  };
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With all three removed, the child programs have no display to reach and no platform plugin
  // forced on them; the rest of the environment is passed through unchanged.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  for (const auto& c : cases) {
    SCOPED_TRACE((QFileInfo(c.program).fileName() + " " + c.args.join(' ')).toStdString());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(c.program, c.args);
    // waitForFinished returns false both on timeout and when the program could not be started, so
    // either case fails the test here.
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Standard error is printed only when the expectation fails, to show why the program crashed.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 0);
    // Version output must match exactly, trailing newline included; help output only has to
    // contain one option the program is known to list.
    if (c.args == QStringList{"--version"}) {
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_TRUE(out.contains(c.out)) << out.toStdString();
    }
  }
}

}  // namespace
}  // namespace upgui::test
