/*
 * Forwards static dialog and loading-screen requests to the game data component; without that
 * component the calls do nothing and OpenLoadingUI returns null.
 */
#include "boot/UlixExtension.h"

#include "boot/Game.h"
#include "boot/GameDataComponent.h"

namespace Vesk {

void UlixExtension::OpenNativeDialog(Framework::UIComponent*, std::shared_ptr<DialogParams> dialogParams) {
    if (auto* data = Game::GameData()) data->OpenDialog(std::move(dialogParams));
}

LoadingForm* UlixExtension::OpenLoadingUI(Framework::UIComponent*) {
    auto* data = Game::GameData();
    return data ? data->OpenLoadingUI() : nullptr;
}

void UlixExtension::CloseLoadingUI() {
    if (auto* data = Game::GameData()) data->CloseLoadingUI();
}

}  // namespace Vesk
