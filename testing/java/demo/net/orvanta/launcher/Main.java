package net.orvanta.launcher;

import java.nio.file.Paths;

// The demo's Java launcher: says that it runs, in which process and folder,
// and with which arguments.
public class Main {
    public static void main(String[] args) {
        ProcessHandle self = ProcessHandle.current();
        String command = self.info().command().orElse("?");
        StringBuilder text = new StringBuilder();
        text.append("Orvanta demo launcher: running in process ").append(self.pid())
            .append(" (").append(command).append(")\n");
        text.append("Orvanta demo launcher: folder ")
            .append(Paths.get("").toAbsolutePath()).append("\n");
        text.append("Orvanta demo launcher: ").append(args.length).append(" argument(s)");
        for (String argument : args) text.append(" [").append(argument).append("]");
        System.out.println(text);
    }
}
