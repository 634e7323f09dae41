// The one-level undo manager's registration rules, as the recorder window uses them: an undo
// registers its redo and the redo its undo, names follow the step, a new step forgets the redo.
#include "recorder/QVUndoManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A document whose steps register the way the recorder window's do.
struct Document {
    QVUndoManager manager;
    std::vector<std::string> log;
    Document() { manager.setLevelsOfUndo(1); }
    void step(const QString& name)
    {
        log.push_back("do " + name.toStdString());
        manager.registerUndo([this] { undo(); });
        manager.setActionName(name);
    }
    void undo()
    {
        log.push_back("undo");
        manager.registerUndo([this] { redo(); });
    }
    void redo()
    {
        log.push_back("redo");
        manager.registerUndo([this] { undo(); });
    }
};

TEST(UndoManager, UndoAndRedoAlternateAndKeepTheStepsName)
{
    Document doc;
    EXPECT_FALSE(doc.manager.canUndo());
    EXPECT_EQ(doc.manager.undoMenuItemTitle(), QStringLiteral("Undo"));
    doc.step(QStringLiteral("Record"));
    EXPECT_EQ(doc.manager.undoMenuItemTitle(), QStringLiteral("Undo Record"));
    EXPECT_FALSE(doc.manager.canRedo());

    doc.manager.undo();
    EXPECT_FALSE(doc.manager.canUndo());
    EXPECT_TRUE(doc.manager.canRedo());
    EXPECT_EQ(doc.manager.redoMenuItemTitle(), QStringLiteral("Redo Record"));

    doc.manager.redo();
    EXPECT_TRUE(doc.manager.canUndo());
    EXPECT_FALSE(doc.manager.canRedo());
    EXPECT_EQ(doc.manager.undoMenuItemTitle(), QStringLiteral("Undo Record"));
    doc.manager.undo();
    EXPECT_EQ(doc.log, (std::vector<std::string>{"do Record", "undo", "redo", "undo"}));
}

TEST(UndoManager, OneLevelKeepsOnlyTheLastStepAndANewStepForgetsTheRedo)
{
    Document doc;
    doc.step(QStringLiteral("Record"));
    doc.step(QStringLiteral("Remove After Marker"));
    doc.manager.undo();
    EXPECT_FALSE(doc.manager.canUndo()) << "one level: the first step is forgotten";
    EXPECT_EQ(doc.manager.redoMenuItemTitle(), QStringLiteral("Redo Remove After Marker"));
    doc.step(QStringLiteral("Import File"));
    EXPECT_FALSE(doc.manager.canRedo());
    EXPECT_EQ(doc.manager.undoActionName(), QStringLiteral("Import File"));

    // Without a limit every step stays.
    doc.manager.setLevelsOfUndo(0);
    doc.step(QStringLiteral("A"));
    doc.step(QStringLiteral("B"));
    doc.manager.undo();
    EXPECT_EQ(doc.manager.undoActionName(), QStringLiteral("A"));
    doc.manager.removeAllActions();
    EXPECT_FALSE(doc.manager.canUndo());
    EXPECT_FALSE(doc.manager.canRedo());
}

}  // namespace
