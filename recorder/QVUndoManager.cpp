/*
 * Keeps undo and redo actions on two stacks, newest at the back. undo and redo both go through
 * perform, which takes one action off its stack and runs it with a flag raised; registerUndo reads
 * the flags to decide which stack the new action joins. lastTarget_ points to the stack last
 * pushed to, so setActionName has to follow the registration it names.
 */
#include "recorder/QVUndoManager.h"

#include <utility>

QVUndoManager::QVUndoManager(QObject* parent) : QObject(parent) {}

void QVUndoManager::setLevelsOfUndo(uint64_t levels)
{
    levels_ = levels;
    while (levels_ != 0 && undoStack_.size() > levels_)
        undoStack_.pop_front();
    while (levels_ != 0 && redoStack_.size() > levels_)
        redoStack_.pop_front();
    emit changed();
}

void QVUndoManager::push(std::deque<Action>& stack, Action action)
{
    stack.push_back(std::move(action));
    while (levels_ != 0 && stack.size() > levels_)
        stack.pop_front();
    lastTarget_ = &stack;
}

void QVUndoManager::registerUndo(std::function<void()> action)
{
    if (undoing_) {
        push(redoStack_, Action{std::move(action), runningName_});
    } else if (redoing_) {
        push(undoStack_, Action{std::move(action), runningName_});
    } else {
        redoStack_.clear();
        push(undoStack_, Action{std::move(action), QString()});
    }
    emit changed();
}

void QVUndoManager::setActionName(const QString& name)
{
    if (lastTarget_ != nullptr && !lastTarget_->empty())
        lastTarget_->back().name = name;
    emit changed();
}

QString QVUndoManager::undoActionName() const
{
    return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString QVUndoManager::redoActionName() const
{
    return redoStack_.empty() ? QString() : redoStack_.back().name;
}

QString QVUndoManager::undoMenuItemTitle() const
{
    const QString name = undoActionName();
    return name.isEmpty() ? tr("Undo") : tr("Undo %1").arg(name);
}

QString QVUndoManager::redoMenuItemTitle() const
{
    const QString name = redoActionName();
    return name.isEmpty() ? tr("Redo") : tr("Redo %1").arg(name);
}

void QVUndoManager::undo()
{
    perform(undoStack_, undoing_);
}

void QVUndoManager::redo()
{
    perform(redoStack_, redoing_);
}

void QVUndoManager::perform(std::deque<Action>& stack, bool& runningFlag)
{
    // Calls made from inside a running action are ignored, so the two flags are never raised
    // together.
    if (stack.empty() || undoing_ || redoing_)
        return;
    // Taken off the stack before it runs: the action may change the stacks, for example through
    // removeAllActions, and must not be destroyed while it runs.
    Action action = std::move(stack.back());
    stack.pop_back();
    // If the action registers nothing, a name set afterwards is dropped instead of landing on an
    // older action.
    lastTarget_ = nullptr;
    runningFlag = true;
    runningName_ = action.name;
    if (action.run)
        action.run();
    // Lowered before the signal below, so its listeners find the manager idle and can call undo or
    // redo.
    runningFlag = false;
    runningName_.clear();
    emit changed();
}

void QVUndoManager::removeAllActions()
{
    undoStack_.clear();
    redoStack_.clear();
    lastTarget_ = nullptr;
    emit changed();
}
