/*
 * Shows progress and text on the widgets that are set, skipping missing ones.
 */
#include "boot/LoadingForm.h"

namespace Vesk {

void LoadingForm::SetProgress(float progress, const std::string& description) {
    if (mProgressSlider) mProgressSlider->SetValue(progress);
    if (mDescriptionText) mDescriptionText->text = description;
}

}  // namespace Vesk
