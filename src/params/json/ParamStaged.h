#pragma once
// What a mapping reads ahead from a parsed parameter file, touching no
// model, to be applied on the model's thread once the package has verified
// (the prefetch of a load, params/load/ParamPrefetch.h, runs the stager on
// its workers).

#include <functional>
#include <memory>
#include <string>

class CParamDoc;

class CParamStaged {
public:
    virtual ~CParamStaged() = default;
};
// Reads a parsed file (name relative to the directory) ahead; null for a
// file it has nothing to read ahead for.
using ParamStager = std::function<std::unique_ptr<CParamStaged>(const std::string& name, const CParamDoc& doc)>;
