package net.orvanta.launcher;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

// Test stand-in for the Java launcher: when ORVANTA_TEST_RECORD names a
// file, writes to it (UTF-8, one item per line) the process's working
// directory, the class path, the number of arguments and each argument.
public class Main {
    public static void main(String[] args) throws Exception {
        String record = System.getenv("ORVANTA_TEST_RECORD");
        if (record == null || record.isEmpty()) return;
        List<String> lines = new ArrayList<>();
        lines.add("cwd=" + Files.readSymbolicLink(Paths.get("/proc/self/cwd")));
        lines.add("classpath=" + System.getProperty("java.class.path"));
        lines.add("argc=" + args.length);
        for (String argument : args) lines.add("arg=" + argument);
        Path partial = Paths.get(record + ".partial");
        Files.write(partial, lines, StandardCharsets.UTF_8);
        Files.move(partial, Paths.get(record), StandardCopyOption.ATOMIC_MOVE);
    }
}
