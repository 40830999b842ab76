package net.orvanta.launcher;

// The main class without a static main(String[]): only an instance one.
public class Main {
    public void main(String[] args) {}
}
