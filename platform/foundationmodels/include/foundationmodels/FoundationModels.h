#pragma once
// The on-device language model framework.

#include <foundationmodels/GeneratedContent.h>
#include <foundationmodels/GenerationOptions.h>
#include <foundationmodels/GenerationSchema.h>
#include <foundationmodels/LanguageModelBackend.h>
#include <foundationmodels/LanguageModelError.h>
#include <foundationmodels/LanguageModelSession.h>
#include <foundationmodels/SystemLanguageModel.h>
