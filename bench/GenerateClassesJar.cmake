# Writes the Java sources of a launcher with COUNT classes into OUT: classes
# net.orvanta.launcher.gen.C0 ... C<COUNT-1>, each with fields, methods and a
# reference to the class before it, and net.orvanta.launcher.Main, whose
# main creates an instance of every one (so every class is loaded, linked,
# verified and initialised) and calls it.
# Usage: cmake -DCOUNT=2000 -DOUT=<dir> -P GenerateClassesJar.cmake
file(REMOVE_RECURSE "${OUT}")
set(gen "${OUT}/net/orvanta/launcher/gen")
file(MAKE_DIRECTORY "${gen}")
math(EXPR last "${COUNT} - 1")
foreach(i RANGE ${last})
  if(i EQUAL 0)
    set(previous "Object")
    set(use "0")
  else()
    math(EXPR p "${i} - 1")
    set(previous "C${p}")
    set(use "(before == null ? 0 : before.hashCode() & 1)")
  endif()
  file(WRITE "${gen}/C${i}.java"
"package net.orvanta.launcher.gen;

public class C${i} {
    private final int value;
    private final String name;
    private final ${previous} before;
    private static int made;

    public C${i}(${previous} before) {
        this.before = before;
        this.value = ${i} + made++;
        this.name = \"C${i}\";
    }

    public int work(int x) {
        int sum = x;
        for (int i = 0; i < name.length(); i++) sum = sum * 31 + name.charAt(i);
        return sum + value + ${use};
    }

    @Override
    public String toString() {
        return name + \"=\" + value;
    }
}
")
endforeach()
# Main builds the chain in methods of 200 calls each (a method's size is bounded).
set(methods "")
set(invocations "")
set(index 0)
while(index LESS COUNT)
  math(EXPR end "${index} + 199")
  if(end GREATER last)
    set(end ${last})
  endif()
  set(body "")
  foreach(i RANGE ${index} ${end})
    if(i EQUAL 0)
      string(APPEND body "        Object o0 = new net.orvanta.launcher.gen.C0(null);\n        sum += ((net.orvanta.launcher.gen.C0) o0).work(1);\n        previous = o0;\n")
    else()
      math(EXPR p "${i} - 1")
      string(APPEND body "        previous = new net.orvanta.launcher.gen.C${i}((net.orvanta.launcher.gen.C${p}) previous);\n        sum += ((net.orvanta.launcher.gen.C${i}) previous).work(1);\n")
    endif()
  endforeach()
  string(APPEND methods "    private static Object part${index}(Object previous) {\n${body}        return previous;\n    }\n\n")
  string(APPEND invocations "        previous = part${index}(previous);\n")
  math(EXPR index "${end} + 1")
endwhile()
file(WRITE "${OUT}/net/orvanta/launcher/Main.java"
"package net.orvanta.launcher;

// A launcher of ${COUNT} classes: main loads, initialises and uses every one.
public class Main {
    private static long sum;

${methods}    public static void main(String[] args) {
        Object previous = null;
${invocations}        if (sum == 42) System.out.println(previous);
    }
}
")
# The sources for javac's @file.
file(GLOB_RECURSE sources "${OUT}/*.java")
string(REPLACE ";" "\n" listing "${sources}")
file(WRITE "${OUT}/sources.txt" "${listing}\n")
