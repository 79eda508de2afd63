#pragma once

#include "platform/ui/Sheet.h"
#include "ui/components/RegeocodeLocationModel.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ridgeloom {

// "Re-geocode Location": the activity's current place name with "Clear", the park and city names found
// around its route, and a name of the user's own. A choice writes the name and closes the sheet; "Cancel"
// closes it writing nothing. The candidates are looked up when the sheet is opened.
class RegeocodeLocationSheet : public Sheet {
    Q_OBJECT
public:
    RegeocodeLocationSheet(data::ModelContext& context, std::shared_ptr<PersistedRide> ride,
                           RegeocodeLocationModel::Options options, QWidget* parent);

    RegeocodeLocationModel& model() { return model_; }
    // The suggestion rows, in order (empty while loading).
    const std::vector<QPushButton*>& candidateRows() const { return rows_; }
    QPushButton* clearButton() const { return clear_; }
    QLineEdit* customField() const { return custom_; }
    QPushButton* useCustomButton() const { return useCustom_; }

private:
    void refreshSuggestions();
    void refreshCurrent();
    QLabel* sectionTitle(const QString& text);

    RegeocodeLocationModel model_;
    QWidget* current_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* currentCity_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<QPushButton*> rows_;
    std::vector<QLabel*> marks_; // each row's check mark, shown on the row that is the current city
    QLineEdit* custom_ = nullptr;
    QPushButton* useCustom_ = nullptr;
};

} // namespace ridgeloom
