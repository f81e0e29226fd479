/*
 * Supplies the Groovy init script that a Gradle run is given, so that each project writes its own
 * description as JSON, which DecodeGradleProjects reads back into gradleProject records. The C++
 * side only hands out the text, and the script does all its work inside Gradle once the projects
 * are evaluated.
 */
#include "analyzer/java/init_script.h"

namespace quorvex::java {

namespace {

// The "groovy" delimiter of the raw literal lets the script hold quotes, backslashes and ")"
// freely. On Gradle 3.0 and later, a matching configuration is kept only if it can be resolved and
// resolving it throws nothing; earlier versions keep every name match. The lenient path reads the
// first-level property and, where that property is missing, calls the getter with
// Specs.SATISFIES_ALL. A module met again only gains a parent id and is not walked again, so
// shared subtrees and cycles end.
constexpr std::string_view kInitScript =
    R"groovy(// Written by the project analyzer for one run: it describes each project's test
// dependencies and repositories, and changes nothing in the build.
import groovy.json.JsonOutput
import java.util.regex.Pattern
import org.gradle.api.artifacts.repositories.UrlArtifactRepository
import org.gradle.util.GradleVersion

def analyzerProperty = { Project project, String name, Object fallback ->
    project.hasProperty(name) ? project.property(name) : fallback
}

def analyzerResolvableOnly = GradleVersion.current() >= GradleVersion.version('3.0')

def analyzerConfigurations = { Project project ->
    def wanted = Pattern.compile(analyzerProperty(project, 'configuration', 'test.*').toString(),
            Pattern.CASE_INSENSITIVE)
    project.configurations.findAll { configuration ->
        if (!wanted.matcher(configuration.name).find()) {
            return false
        }
        if (!analyzerResolvableOnly) {
            return true
        }
        if (!configuration.canBeResolved) {
            return false
        }
        try {
            configuration.resolvedConfiguration
            return true
        } catch (Exception ignored) {
            return false
        }
    }
}

def analyzerFirstLevel = { configuration ->
    def resolved = configuration.resolvedConfiguration
    if (!resolved.hasError()) {
        return resolved.firstLevelModuleDependencies
    }
    // A partial answer beats none: what resolved is still described.
    def lenient = resolved.lenientConfiguration
    try {
        return lenient.firstLevelModuleDependencies
    } catch (MissingPropertyException ignored) {
        return lenient.getFirstLevelModuleDependencies(org.gradle.api.specs.Specs.SATISFIES_ALL)
    }
}

def analyzerDescribe = { Project project ->
    def nodes = [:]
    def visit
    visit = { dependency, String parentId ->
        def id = "${dependency.moduleGroup}:${dependency.moduleName}@${dependency.moduleVersion}".toString()
        def known = nodes[id]
        if (known != null) {
            known.parentIds << parentId
            return
        }
        nodes[id] = [name     : "${dependency.moduleGroup}:${dependency.moduleName}".toString(),
                     version  : dependency.moduleVersion,
                     parentIds: [parentId] as LinkedHashSet]
        dependency.children.each { child -> visit(child, id) }
    }
    analyzerConfigurations(project).each { configuration ->
        analyzerFirstLevel(configuration).each { dependency -> visit(dependency, 'root-node') }
    }
    def repos = project.repositories.collect { repository ->
        (repository instanceof UrlArtifactRepository && repository.url != null) ? repository.url.toString() : null
    }
    [repos: repos, deps: nodes]
}

gradle.projectsEvaluated { build ->
    def described = [:]
    build.rootProject.allprojects.each { project -> described[project.name] = analyzerDescribe(project) }
    def folder = analyzerProperty(build.rootProject, 'dirName', System.getProperty('java.io.tmpdir')).toString()
    def json = JsonOutput.toJson(described)
    new File(folder, 'analyze.json').write(json, 'UTF-8')
    println json
}
)groovy";

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run.
std::string_view createInitGradleFile() {
  return kInitScript;
}

}  // namespace quorvex::java
