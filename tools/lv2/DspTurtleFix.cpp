// Corrects the dsp.ttl that the framework's LV2 helper writes into the bundle after every link:
//  - A choice parameter's default, minimum and maximum are written as indices, and the framework's LV2
//    client takes the values a host sets in those units, but its scale points are written as
//    normalised values (0 ... 1). Hosts read a scale point in the parameter's own units, so they
//    showed the wrong name at each index and set the wrong choice by name. Each scale point of an
//    enumeration that is not a switch gets its index (a switch's 0 and 1 are the same either way).
//  - The maker's e-mail and website are empty, and an empty address resolves to the file itself, so
//    hosts showed the bundle's own path as both. Empty addresses are left out.
// Running it again on a corrected file changes nothing. The file is written only when it changes.
//
// Usage: tessary-lv2-ttl-fix path/to/dsp.ttl

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}

// The number in a line "\tlv2:minimum 0 ;", or false when the line is not of that form.
bool readNumber (const std::string& line, const std::string& prefix, double& number)
{
    if (! startsWith (line, prefix))
        return false;
    try
    {
        number = std::stod (line.substr (prefix.size()));
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

struct Parameter
{
    std::string name;
    double minimum = 0.0, maximum = 0.0;
    bool enumeration = false;
    bool toggled = false;
    std::vector<size_t> valueLines;   // the scale points' "rdf:value" lines, in order
};

// Rewrites the scale points of one parameter's description; false when they cannot be indices.
bool fixScalePoints (const Parameter& parameter, std::vector<std::string>& lines)
{
    if (! parameter.enumeration || parameter.toggled || parameter.valueLines.empty())
        return true;

    // Indices only make sense for a range that is exactly the indices: a choice parameter.
    const auto count = parameter.valueLines.size();
    if (parameter.minimum != 0.0 || parameter.maximum != (double) (count - 1))
    {
        std::cerr << "dsp.ttl: " << parameter.name << " has " << count << " scale points over the range "
                  << parameter.minimum << " ... " << parameter.maximum << "; expected 0 ... " << count - 1 << "\n";
        return false;
    }

    for (size_t index = 0; index < count; ++index)
        lines[parameter.valueLines[index]] = "\t\trdf:value " + std::to_string (index) + " ;";
    return true;
}

bool fix (std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    kept.reserve (lines.size());
    Parameter parameter;
    auto inParameter = false;
    auto ok = true;

    const auto endParameter = [&]
    {
        if (inParameter)
            ok = fixScalePoints (parameter, kept) && ok;
        inParameter = false;
        parameter = {};
    };

    for (const auto& line : lines)
    {
        if (line == "\t\tfoaf:homepage <> ;" || line == "\t\tfoaf:mbox <> ;")
            continue;

        // A parameter's description starts at its subject and ends at the first blank line.
        if (startsWith (line, "plug:"))
        {
            endParameter();
            inParameter = true;
            parameter.name = line;
        }
        else if (line.empty())
        {
            endParameter();
        }
        else if (inParameter)
        {
            double number = 0.0;
            if (readNumber (line, "\tlv2:minimum ", number))
                parameter.minimum = number;
            else if (readNumber (line, "\tlv2:maximum ", number))
                parameter.maximum = number;
            else if (startsWith (line, "\tlv2:portProperty "))
            {
                parameter.enumeration = line.find ("lv2:enumeration") != std::string::npos;
                parameter.toggled = line.find ("lv2:toggled") != std::string::npos;
            }
            else if (startsWith (line, "\t\trdf:value "))
                parameter.valueLines.push_back (kept.size());
        }
        kept.push_back (line);
    }
    endParameter();

    lines = std::move (kept);
    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " path/to/dsp.ttl\n";
        return 2;
    }

    const std::string path = argv[1];
    std::string original;
    {
        std::ifstream in (path, std::ios::binary);
        if (! in)
        {
            std::cerr << "cannot read " << path << "\n";
            return 1;
        }
        std::ostringstream contents;
        contents << in.rdbuf();
        original = contents.str();
    }

    std::vector<std::string> lines;
    {
        std::istringstream in (original);
        for (std::string line; std::getline (in, line);)
            lines.push_back (line);
    }

    if (! fix (lines))
        return 1;

    std::string corrected;
    for (const auto& line : lines)
        corrected += line + "\n";
    if (corrected == original)
        return 0;

    // Written beside the file and renamed over it, so a host never reads half a file.
    const auto temporary = path + ".tmp";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << corrected;
        if (! out.flush())
        {
            std::cerr << "cannot write " << temporary << "\n";
            return 1;
        }
    }
    if (std::rename (temporary.c_str(), path.c_str()) != 0)
    {
        std::cerr << "cannot replace " << path << "\n";
        return 1;
    }
    return 0;
}
