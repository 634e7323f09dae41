#pragma once
// A small undo manager with a fixed number of levels (the recorder window uses one).
//
// An action registered while an undo runs becomes a redo action; one registered while a redo
// runs becomes an undo action; any other registration is a new undo action and clears the redo
// actions. Beyond the levels the oldest action is forgotten. The action name set after a
// registration names it; an action registered during an undo or redo keeps the name of the
// action being undone or redone unless a name is set. Main thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

class QVUndoManager : public QObject {
    Q_OBJECT
public:
    explicit QVUndoManager(QObject* parent = nullptr);

    void setLevelsOfUndo(uint64_t levels);
    uint64_t levelsOfUndo() const { return levels_; }
    // Registers `action` (run with no argument) as the next undo (or redo, see above).
    void registerUndo(std::function<void()> action);
    void setActionName(const QString& name);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    bool isUndoing() const { return undoing_; }
    bool isRedoing() const { return redoing_; }
    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo Record" / "Redo Record", or plain "Undo" / "Redo" without a name.
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    void undo();
    void redo();
    void removeAllActions();

signals:
    // Something changed: a registration, a name, an undo or redo.
    void changed();

private:
    struct Action {
        std::function<void()> run;
        QString name;
    };
    void push(std::deque<Action>& stack, Action action);
    // Runs the newest action of the stack with the flag raised.
    void perform(std::deque<Action>& stack, bool& runningFlag);

    uint64_t levels_ = 0;  // 0 = unlimited
    std::deque<Action> undoStack_;
    std::deque<Action> redoStack_;
    bool undoing_ = false;
    bool redoing_ = false;
    QString runningName_;
    std::deque<Action>* lastTarget_ = nullptr;
};
