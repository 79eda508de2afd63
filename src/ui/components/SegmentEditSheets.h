#pragma once

#include <functional>

#include "platform/ui/Sheet.h"
#include "ui/components/SegmentSheetModels.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace ridgeloom {

// The parts the combine and rename sheets share: a "pick a name or type one" section and a line for the
// reason an edit failed. The sheets never close themselves on confirm: the host closes them once its edit
// is done, or shows why it failed with showFailure() and leaves the sheet open.
class SegmentEditSheet : public Sheet {
    Q_OBJECT
public:
    SegmentEditSheet(QWidget* parent, const QString& title, const QString& confirmText, int minimumWidth);

    // Shows "Combine failed: …" (or the like) above the buttons.
    void showFailure(const QString& message);
    QLabel* failureLabel() const { return failure_; }
    QLabel* titleLabel() const { return title_; }
    // The name picker and the custom-name field (null in a sheet without them).
    QComboBox* picker() const { return picker_; }
    QLineEdit* customNameField() const { return customName_; }

signals:
    void cancelled();

protected:
    // The default button runs `confirm` instead of closing the sheet.
    void onConfirm(std::function<void()> confirm);
    // "Combine into" / "Rename to" with its picker and the custom-name field.
    void addNamePicker(const QString& label, const std::vector<QString>& names, QString& picked, QString& otherText,
                       std::function<void()> changed);
    void syncNamePicker(const QString& picked, bool showsCustom);
    QComboBox* picker_ = nullptr;
    QLineEdit* customName_ = nullptr;

private:
    QLabel* title_ = nullptr;
    QLabel* failure_ = nullptr;
};

// Chooses the single name under which adjacent segments are combined.
class CombineSegmentsSheet : public SegmentEditSheet {
    Q_OBJECT
public:
    CombineSegmentsSheet(std::vector<TrailSegment> segments, QWidget* parent);
    const CombineSegmentsSheetModel& model() const { return model_; }

signals:
    void confirmed(const QString& name);

private:
    void refresh();
    CombineSegmentsSheetModel model_;
};

// Gives one segment a new name, from suggestions or typed.
class RenameSegmentSheet : public SegmentEditSheet {
    Q_OBJECT
public:
    RenameSegmentSheet(TrailSegment segment, std::vector<QString> probableNames, QWidget* parent);
    const RenameSegmentSheetModel& model() const { return model_; }

signals:
    void confirmed(const QString& name);

private:
    void refresh();
    RenameSegmentSheetModel model_;
};

// Chooses the instant at which one segment is cut in two. The slider's fraction belongs to the host, which
// hears of each move through fractionChanged().
class SplitSegmentSheet : public SegmentEditSheet {
    Q_OBJECT
public:
    // One slider step a second of the segment, so every whole-second split point is reachable (at least one
    // step; at most what a slider holds).
    int sliderSteps() const { return sliderSteps_; }

    SplitSegmentSheet(TrailSegment segment, UnitSystem units, double fraction, QWidget* parent);
    const SplitSegmentSheetModel& model() const { return model_; }
    QSlider* slider() const { return slider_; }
    QLabel* splitAtLabel() const { return splitAt_; }
    void setFraction(double fraction);

signals:
    void fractionChanged(double fraction);
    void confirmed(Date instant);

private:
    void refresh();
    SplitSegmentSheetModel model_;
    QSlider* slider_ = nullptr;
    int sliderSteps_ = 1;
    QLabel* splitAt_ = nullptr;
    QLabel* firstDuration_ = nullptr;
    QLabel* firstDistance_ = nullptr;
    QLabel* secondDuration_ = nullptr;
    QLabel* secondDistance_ = nullptr;
};

} // namespace ridgeloom
