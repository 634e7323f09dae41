#include "app/QVGuiErrorAlert.h"

#include "platform/QVDispatchQueue.h"
#include "platform/QVErrorAlert.h"
#include "platform/QVLocalize.h"

#include <QMessageBox>

void runGuiErrorAlert(const std::string& message, const std::string& informative)
{
    QVDispatchQueue::main()->sync([&] {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(message));
        // Plain text: shown as it stands, a '%' or '<' included.
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QString::fromStdString(informative));
        QPushButton* ok = box.addButton(QString::fromStdString(QVLocalizedString("OK")), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.exec();
    });
}

void installGuiErrorAlert()
{
    setErrorAlertPresenter(runGuiErrorAlert);
}
