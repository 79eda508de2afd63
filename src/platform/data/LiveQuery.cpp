#include "platform/data/LiveQuery.h"

namespace ridgeloom::data {

LiveQueryBase::LiveQueryBase(ModelContext& context, const EntityDescriptor& entity, QObject* parent)
    : QObject(parent), context_(context), entity_(entity)
{
    connect(&context, &ModelContext::didSave, this, [this](const QStringList& entities) {
        if (entities.contains(QString::fromStdString(entity_.name))) rerun();
    });
    connect(&context, &ModelContext::remoteChange, this, &LiveQueryBase::rerun);
}

void LiveQueryBase::rerun()
{
    run();
    ++runs_;
    emit resultsChanged();
}

} // namespace ridgeloom::data
