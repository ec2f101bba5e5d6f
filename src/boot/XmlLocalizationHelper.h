#pragma once
#include "framework/LocalizationComponent.h"

namespace Vesk {

// Reads XML dictionaries and keeps only the entries of the current language:
//   <Dictionaries><Dictionary Language="English"><String Key="K" Value="V"/></Dictionary></Dictionaries>
class XmlLocalizationHelper : public Framework::DefaultLocalizationHelper {
public:
    using DefaultLocalizationHelper::ParseData;
    bool ParseData(Framework::LocalizationComponent& localizationManager, std::string_view dictionaryString,
                   const std::any& userData) override;
};

}  // namespace Vesk
