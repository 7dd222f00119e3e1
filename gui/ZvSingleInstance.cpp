/*
 * Feeds the guard's listening socket into Qt's event loop through a QSocketNotifier, so raise
 * requests reach the handler as ordinary callbacks.
 */
#include "gui/ZvSingleInstance.h"

#include <QSocketNotifier>

namespace Zelvora::Gui {

ZvSingleInstance::ZvSingleInstance(const std::string& name) : guard_(name) {}

ZvSingleInstance::~ZvSingleInstance() = default;

bool ZvSingleInstance::isSecondInstance() const noexcept
{
    return guard_.role() == Platform::SingleInstanceGuard::Role::Second;
}

bool ZvSingleInstance::askFirstToRaise() const { return guard_.askFirstToRaise(kRaiseTimeoutMilliseconds); }

void ZvSingleInstance::listen(std::function<void()> onRaise)
{
    // Without a descriptor there is nothing to watch, and the handler is not stored.
    if (guard_.listeningDescriptor() < 0)
        return;
    onRaise_ = std::move(onRaise);
    notifier_ = std::make_unique<QSocketNotifier>(guard_.listeningDescriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        // One activation can cover several waiting requests; the handler runs once for each.
        for (int requests = guard_.takeRaiseRequests(); requests > 0; --requests) {
            if (onRaise_)
                onRaise_();
        }
    });
}

} // namespace Zelvora::Gui
