#include "Presets.h"

#include "FileManager.h"

Presets::Presets (FileManager* manager, ParameterXmlProvider provider)
    : fileManager (manager), parameterXmlProvider (std::move (provider))
{
}
