; The guest of the pacing tests: interrupts off, a loop in RAM.
        org 5000h
        di
park:   jr park
