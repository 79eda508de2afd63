#pragma once

#include <QLocale>
#include <QString>

namespace ridgeloom {

// A size in bytes for people, in decimal units and the locale's number format: "300.0 MB" (en_US), "300,0 MB"
// (de_DE), "812 bytes".
inline QString dataSizeText(qint64 bytes, const QLocale& locale = QLocale())
{
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace ridgeloom
