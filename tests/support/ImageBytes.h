#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace ridgeloom::test {

// The image written in `format` ("jpeg", "png", …), as a file of that kind would hold it.
inline QByteArray imageBytes(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return out;
}

} // namespace ridgeloom::test
