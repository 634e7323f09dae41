#include "app/QVGuiErrorAlert.h"

#include "platform/QVDispatchQueue.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QLabel>
#include <QMessageBox>

void runGuiErrorAlert(const std::string& message, const std::string& informative)
{
    QVDispatchQueue::main()->sync([&] {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(message));
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QString::fromStdString(informative));
        // Both texts are plain: shown as they stand, a '%' or '<' included. The box's text format
        // reaches only the message's label; the informative text has a label of its own that
        // would take markup in it as rich text.
        for (QLabel* label : box.findChildren<QLabel*>())
            label->setTextFormat(Qt::PlainText);
        QPushButton* ok = box.addButton(QString::fromStdString(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "OK"))),
                                        QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.exec();
    });
}

void installGuiErrorAlert()
{
    setErrorAlertPresenter(runGuiErrorAlert);
}
