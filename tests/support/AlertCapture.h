#pragma once
// Captures error alerts instead of showing them, for as long as it lives.

#include "platform/QVErrorAlert.h"

#include <mutex>
#include <string>
#include <vector>

struct CapturedAlert {
    std::string message;
    std::string informative;
};

class AlertCapture {
public:
    AlertCapture();
    ~AlertCapture();
    AlertCapture(const AlertCapture&) = delete;
    AlertCapture& operator=(const AlertCapture&) = delete;

    std::vector<CapturedAlert> alerts() const;
    size_t count() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CapturedAlert> alerts_;
    QVErrorAlertPresenter previous_;
};
