#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/data/PersistentModel.h"
#include "platform/data/Predicate.h"
#include "platform/json/Uuid.h"
#include "platform/time/Date.h"

namespace ridgeloom {

class PersistedRide;

// A photo of an activity. Deleting its ride deletes it.
class RidePhoto final : public data::PersistentModel {
public:
    enum Property {
        P_photoID, P_imageData, P_thumbnailData, P_caption, P_captureDate, P_latitude, P_longitude, P_sortOrder,
        P_ride, propertyCount
    };
    struct Attr {
        template <class T>
        using K = data::Key<RidePhoto, T>;
        static constexpr K<Uuid> photoID{P_photoID};
        static constexpr K<int64_t> sortOrder{P_sortOrder};
        static constexpr K<int64_t> ride{P_ride}; // the ride's persistent identifier number
    };

    static const data::EntityDescriptor& entity();
    const data::EntityDescriptor& entityDescriptor() const override { return entity(); }

    RidePhoto() : photoID_(Uuid::random()) {}
    RidePhoto(std::optional<data::Blob> imageData, std::optional<data::Blob> thumbnailData,
              std::optional<std::string> caption, std::optional<Date> captureDate, std::optional<double> latitude,
              std::optional<double> longitude, int64_t sortOrder);

    RIDGELOOM_PROPERTY(Uuid, photoID, setPhotoID, P_photoID);
    RIDGELOOM_BLOB_PROPERTY(imageData, setImageData, P_imageData);
    RIDGELOOM_BLOB_PROPERTY(thumbnailData, setThumbnailData, P_thumbnailData);
    RIDGELOOM_PROPERTY(std::optional<std::string>, caption, setCaption, P_caption);
    RIDGELOOM_PROPERTY(std::optional<Date>, captureDate, setCaptureDate, P_captureDate);
    RIDGELOOM_PROPERTY(std::optional<double>, latitude, setLatitude, P_latitude);
    RIDGELOOM_PROPERTY(std::optional<double>, longitude, setLongitude, P_longitude);
    RIDGELOOM_PROPERTY(int64_t, sortOrder, setSortOrder, P_sortOrder) = 0;

public:
    // The owning ride (through the context), or null.
    std::shared_ptr<PersistedRide> ride() const;
    // Links the photo to a ride (or unlinks it with null); the ride's photos then include it.
    void setRide(const std::shared_ptr<PersistedRide>& ride);

private:
    std::optional<int64_t> ride_;
};

} // namespace ridgeloom
