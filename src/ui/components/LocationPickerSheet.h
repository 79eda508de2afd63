#pragma once

#include <functional>
#include <memory>

#include "platform/ui/MapCanvas.h"
#include "platform/ui/Sheet.h"
#include "ui/components/LocationPickerModel.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace ridgeloom {

// "Pick Location": a map under a fixed red pin in its centre, a search field over it that jumps the map to a
// place, and "Use This Location", which hands the map's centre to `onCommit` and closes the sheet. "Cancel"
// closes it handing over nothing. It stores nothing itself.
class LocationPickerSheet : public Sheet {
    Q_OBJECT
public:
    LocationPickerSheet(MapCoordinate initialCoord, std::function<void(MapCoordinate)> onCommit,
                        geocoding::ForwardGeocoder& geocoder, std::shared_ptr<MapTileSource> tiles, QWidget* parent);

    LocationPickerModel& model() { return model_; }
    MapCanvas* map() const { return map_; }
    QLineEdit* searchField() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* pin() const { return pin_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshSearch();

    LocationPickerModel model_;
    std::function<void(MapCoordinate)> onCommit_;
    MapCanvas* map_ = nullptr;
    QLabel* pin_ = nullptr;
    QLineEdit* field_ = nullptr;
    QToolButton* clear_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* searchColumn_ = nullptr; // the search bar and its message, over the map's top
    bool userMovedMap_ = false; // since the sheet last set the camera
};

} // namespace ridgeloom
