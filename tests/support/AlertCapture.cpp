/*
 * Swaps in a presenter that files alerts in a list and keeps the one it replaced, which the
 * destructor puts back; a mutex guards that list between presenter calls and readers.
 */
#include "support/AlertCapture.h"

AlertCapture::AlertCapture()
{
    previous_ = setErrorAlertPresenter([this](const std::string& message, const std::string& informative) {
        std::lock_guard lock(mutex_);
        alerts_.push_back({message, informative});
    });
}

AlertCapture::~AlertCapture()
{
    setErrorAlertPresenter(previous_);
}

std::vector<CapturedAlert> AlertCapture::alerts() const
{
    std::lock_guard lock(mutex_);
    return alerts_;
}

size_t AlertCapture::count() const
{
    std::lock_guard lock(mutex_);
    return alerts_.size();
}

void AlertCapture::clear()
{
    std::lock_guard lock(mutex_);
    alerts_.clear();
}
